#include "TestHost.h"

#include "HostSession.h"

TestEnvironment::TestEnvironment() { addVolumePair(*this); }

const std::vector<std::string>& allDeliverables() {
    static const std::vector<std::string> names = {
        "brick_data_importer",       "brick_data_exporter",            "brick_selection_exporter",
        "data_trackball_interactor", "selection_trackball_interactor", "arrow_renderer"};
    return names;
}

const std::string& brickvisProgram() {
    static const std::string program = enclosingBuildFolder() + "/brickvis";
    return program;
}
