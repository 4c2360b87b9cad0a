#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

class ExporterDataVolumeBrk : public Exporter {
public:
    explicit ExporterDataVolumeBrk(Environment* env) : Exporter(env) {}
    bool CanExport(const std::string&) override { return false; }
    void Export(const std::string&) override {}
    float GetProgress() override { return progress; }

private:
    float progress = 0.0f;
};

BRICKVIS_PLUGIN(Exporter, ExporterDataVolumeBrk, "Exporter", "ExporterDataVolumeBrk",
                "BRK Data Volume Exporter (*.datavolume.brk)", kPluginIcon)
