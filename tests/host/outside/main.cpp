// Loads the data volume importer from the installed plug-in folder and asks
// it about a file name, through the installed framework headers.
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "environment/Environment.h"
#include "plugin/Plugin.h"

int main() {
    void* library = dlopen(PLUGIN_DIR "/brick_data_importer.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto name = reinterpret_cast<GetNameFunction>(dlsym(library, "GetName"));
    const auto create = reinterpret_cast<CreateInstanceFunction>(dlsym(library, "CreateInstance"));
    int status = 1;
    {
        Environment environment;
        environment.dataVolumes.resize(1);
        environment.selectionVolumes.resize(1);
        std::unique_ptr<Importer> importer(static_cast<Importer*>(create(&environment)));
        const bool accepts = importer->CanImport("head.datavolume.brk");
        std::printf("%s %s head.datavolume.brk\n", name(), accepts ? "reads" : "does not read");
        status = accepts ? 0 : 1;
    }
    dlclose(library);
    return status;
}
