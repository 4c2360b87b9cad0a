#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

class ExporterSelectionVolumeBrk : public Exporter {
public:
    explicit ExporterSelectionVolumeBrk(Environment* env) : Exporter(env) {}
    bool CanExport(const std::string&) override { return false; }
    void Export(const std::string&) override {}
    float GetProgress() override { return progress; }

private:
    float progress = 0.0f;
};

BRICKVIS_PLUGIN(Exporter, ExporterSelectionVolumeBrk, "Exporter", "ExporterSelectionVolumeBrk",
                "BRK Selection Volume Exporter (*.selectionvolume.brk)", kPluginIcon)
