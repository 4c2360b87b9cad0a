// The XML reader on arbitrary bytes: it must end, with a result or with the
// entity-reference Exception, without touching memory it does not own.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "xml/XmlReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    XmlReader reader(in);
    XmlElement root;
    try {
        reader.read(root);
    } catch (const Exception& e) {
        // The only exception the reader raises, always about an entity reference.
        if (e.message().rfind("Found invalid entity reference: ", 0) != 0) std::abort();
    }
    return 0;
}
