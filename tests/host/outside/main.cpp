// Loads the data volume importer from the installed plug-in folder and asks
// it about a file name, through the installed framework headers. The host
// has a Vector and a Matrix of its own, as hosts do: the framework's live in
// namespace brickvis.
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "environment/Environment.h"
#include "plugin/Plugin.h"

struct Vector {
    double x, y;
};
using Matrix = double[4];

int main() {
    const Vector origin{0, 0};
    const Matrix identity{1, 0, 0, 1};
    void* library = dlopen(PLUGIN_DIR "/brick_data_importer.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto name = reinterpret_cast<brickvis::GetNameFunction>(dlsym(library, "GetName"));
    const auto create = reinterpret_cast<brickvis::CreateInstanceFunction>(dlsym(library, "CreateInstance"));
    int status = 1;
    {
        brickvis::Environment environment;
        environment.dataVolumes.resize(1);
        environment.selectionVolumes.resize(1);
        std::unique_ptr<brickvis::Importer> importer(static_cast<brickvis::Importer*>(create(&environment)));
        const bool accepts = importer->CanImport("head.datavolume.brk");
        std::printf("%s %s head.datavolume.brk\n", name(), accepts ? "reads" : "does not read");
        status = accepts ? 0 : 1;
    }
    dlclose(library);
    return origin.x == 0 && identity[0] == 1 ? status : 1;
}
