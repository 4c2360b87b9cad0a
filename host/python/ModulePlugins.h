#pragma once

#include <string>

// The plug-in folder of the brickvis Python module, found from where the
// module's own library lies (the interpreter's executable says nothing about
// it): <build>/plugins beside a module built into <build>/python, or the
// installed plug-in folder from an installed module. Without either, the
// first is returned, so that the error that follows names it.
std::string modulePluginFolder();
