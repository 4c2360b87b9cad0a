#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hosting/PluginLibrary.h"

// Prints kind, name and description of each library, one line each; with an
// icon folder, also writes each icon there as <library>.png and says so.
void describePlugins(const std::vector<std::unique_ptr<PluginLibrary>>& libraries, std::ostream& out,
                     const std::string& iconFolder = "");
