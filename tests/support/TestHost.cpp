#include "TestHost.h"

TestEnvironment::TestEnvironment() {
    dataVolumes.resize(1);
    selectionVolumes.resize(1);
    dataVolumeMatrices.resize(1);
    selectionVolumeMatrices.resize(1);
}

std::unique_ptr<PluginLibrary> loadPlugin(const std::string& deliverable) {
    return std::make_unique<PluginLibrary>(std::string(BRICKVIS_PLUGIN_DIR) + "/" + deliverable + ".so");
}

const std::vector<std::string>& allDeliverables() {
    static const std::vector<std::string> names = {
        "brick_data_importer",       "brick_data_exporter",            "brick_selection_exporter",
        "data_trackball_interactor", "selection_trackball_interactor", "arrow_renderer"};
    return names;
}
