/*
 * Fills the test environment with its volumes and works out brickvis's path once.
 */
#include "TestHost.h"

#include "hosting/HostSession.h"

TestEnvironment::TestEnvironment() { addVolumePair(*this); }

const std::string& brickvisProgram() {
    static const std::string program = enclosingBuildFolder() + "/brickvis";
    return program;
}
