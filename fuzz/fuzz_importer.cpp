// The importer on an arbitrary header and an arbitrary brick file. The input
// is the header's bytes, a NUL byte, then the brick file's bytes (no NUL: the
// whole input is the header and the brick file is empty).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "brickfile/BrickFile.h"
#include "xml/XmlReader.h"

namespace {

// Volumes beyond this edge make each run slow without reaching new code; the
// allocation limits of large volumes are covered by the bad-input tests.
constexpr std::uint32_t kLargestEdge = 128;

bool headerFitsTheFuzzer(const std::string& header) {
    std::istringstream in(header);
    XmlElement root;
    try {
        XmlReader(in).read(root);
    } catch (const Exception&) {
        return true;  // the import stops at the same entity error
    }
    const brickfile::HeaderValues v = brickfile::readHeaderValues(root);
    return v.width <= kLargestEdge && v.height <= kLargestEdge && v.depth <= kLargestEdge;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, 0, size));
    const std::string header(bytes, nul ? nul : bytes + size);
    const std::string bricks = nul ? std::string(nul + 1, bytes + size) : std::string();
    if (!headerFitsTheFuzzer(header)) return -1;  // not added to the corpus

    const std::string brickFile = scratchFolder().file("input.datavolume.brk");
    writeFile(scratchFolder().file("input.datavolume.xml"), header);
    writeFile(brickFile, bricks);

    FuzzEnvironment environment;
    auto importer = sharedPlugin("brick_data_importer").create<Importer>(environment);
    try {
        importer->Import(brickFile);
    } catch (const Exception&) {
        // A malformed entity reference in the header: it leaves before any change.
        if (environment.currentDataVolume().width() != 0 || importer->GetProgress() != 0.0f) std::abort();
        return 0;
    }
    if (importer->GetProgress() != 1.0f) std::abort();
    return 0;
}
