/*
 * Sets up the test environment's volumes and caches the program's path.
 */
#include "TestHost.h"

#include "HostSession.h"

TestEnvironment::TestEnvironment() { addVolumePair(*this); }

const std::string& brickvisProgram() {
    static const std::string program = enclosingBuildFolder() + "/brickvis";
    return program;
}
