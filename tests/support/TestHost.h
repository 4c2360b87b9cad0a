#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hosting/PluginLibrary.h"
#include "environment/Environment.h"

// The stand-in host of the tests, benchmarks and fuzz targets: an
// Environment with one data and one selection volume and identity matrices,
// as a host makes it before it creates plug-ins; loadPlugin (PluginLibrary.h)
// loads plug-ins from the build by name.
struct TestEnvironment : Environment {
    TestEnvironment();
};

// The brickvis program of the build the running test or benchmark belongs
// to, found from where its executable lies (as loadPlugin finds the plug-ins).
const std::string& brickvisProgram();

// A View that counts its updates and logs the order in which views were called.
class CountingView : public View {
public:
    explicit CountingView(std::vector<const View*>* log = nullptr) : log_(log) {}
    void update() override {
        ++updates;
        if (log_) log_->push_back(this);
    }
    int updates = 0;

private:
    std::vector<const View*>* log_;
};
