// A host written against the installed framework headers alone. It loads
// the data volume importer from the installed plug-in folder, asks it about
// a file name, and imports a pair whose header holds a malformed entity:
// the importer's Exception must reach this host as the Exception it names.
// Its own Vector and Matrix live in a namespace of its own, as a host's do.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "environment/Environment.h"
#include "plugin/Plugin.h"
#include "xml/Exception.h"

namespace outside {
struct Vector {
    double x, y;
};
using Matrix = double[4];
}  // namespace outside

// An empty pair in folder whose header's filename element holds "a&b".
static std::string writeMalformedPair(const std::string& folder) {
    const std::string brk = folder + "/malformed.datavolume.brk";
    std::ofstream(brk, std::ios::binary).flush();
    std::ofstream(folder + "/malformed.datavolume.xml")
        << "<volume><size x='8' y='8' z='8'/><scale x='1' y='1' z='1'/>"
           "<blocks>0</blocks><filename>a&b</filename></volume>\n";
    return brk;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: outside_host SCRATCH_FOLDER\n");
        return 2;
    }
    const outside::Vector origin{0, 0};
    const outside::Matrix identity{1, 0, 0, 1};
    void* library = dlopen(PLUGIN_DIR "/brick_data_importer.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using CreateInstance = void* (*)(Environment*);
    using GetName = const char* (*)();
    const auto name = reinterpret_cast<GetName>(dlsym(library, "GetName"));
    const auto create = reinterpret_cast<CreateInstance>(dlsym(library, "CreateInstance"));
    int status = 1;
    {
        Environment environment;
        environment.dataVolumes.resize(1);
        environment.selectionVolumes.resize(1);
        std::unique_ptr<Importer> importer(static_cast<Importer*>(create(&environment)));
        const bool accepts = importer->CanImport("head.datavolume.brk");
        std::printf("%s %s head.datavolume.brk\n", name(), accepts ? "reads" : "does not read");
        try {
            importer->Import(writeMalformedPair(argv[1]));
            std::printf("the malformed header was imported\n");
        } catch (const Exception& malformed) {
            std::printf("caught Exception: %s\n", malformed.what());
            status = accepts ? 0 : 1;
        }
    }
    dlclose(library);
    return origin.x == 0 && identity[0] == 1 ? status : 1;
}
