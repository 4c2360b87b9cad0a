#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PluginLibrary.h"
#include "environment/Environment.h"

// What the info and copy commands share: the plug-ins of the plug-in folder
// and one Environment with one data and one selection volume and an identity
// matrix each. Instances made here must be destroyed before the host.
class BrickPairHost {
public:
    Environment environment;

    BrickPairHost() {
        environment.dataVolumes.resize(1);
        environment.selectionVolumes.resize(1);
        environment.dataVolumeMatrices.resize(1);
        environment.selectionVolumeMatrices.resize(1);
    }

    // The first importer (in file-name order of the libraries) whose name test accepts the file.
    std::unique_ptr<Importer> importerFor(const std::string& fileName) {
        return first<Importer>([&](Importer& i) { return i.CanImport(fileName); });
    }

    std::unique_ptr<Exporter> exporterFor(const std::string& fileName) {
        return first<Exporter>([&](Exporter& e) { return e.CanExport(fileName); });
    }

private:
    // The plug-ins stay loaded until the process ends, as in a host
    // application: volumes refer to a library's shared empty bricks, and an
    // Exception leaving Import carries the library's code, after its instance
    // is gone.
    using Libraries = std::vector<std::unique_ptr<PluginLibrary>>;
    static const Libraries& libraries() {
        static const Libraries* const loaded = new Libraries(loadPluginFolder(defaultPluginFolder()));
        return *loaded;
    }

    template <typename Base, typename Accepts>
    std::unique_ptr<Base> first(Accepts accepts) {
        for (const auto& library : libraries()) {
            if (library->type() != PluginLibrary::kindOf<Base>()) continue;
            std::unique_ptr<Base> instance = library->create<Base>(environment);
            if (accepts(*instance)) return instance;
        }
        return nullptr;
    }
};
