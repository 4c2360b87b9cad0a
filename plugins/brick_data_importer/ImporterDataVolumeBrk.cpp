#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

class ImporterDataVolumeBrk : public Importer {
public:
    explicit ImporterDataVolumeBrk(Environment* env) : Importer(env) {}
    bool CanImport(const std::string&) override { return false; }
    void Import(const std::string&) override {}
    float GetProgress() override { return progress; }

private:
    float progress = 0.0f;
};

BRICKVIS_PLUGIN(Importer, ImporterDataVolumeBrk, "Importer", "ImporterDataVolumeBrk",
                "BRK Data Volume Importer (*.datavolume.brk)", kPluginIcon)
