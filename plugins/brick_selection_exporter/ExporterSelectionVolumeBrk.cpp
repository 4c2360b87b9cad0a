#include "brickfile/VolumeExporter.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

// Writes the current selection volume as a brick file pair (records of 2060 bytes).
BRICKVIS_VOLUME_EXPORTER(ExporterSelectionVolumeBrk, float);

BRICKVIS_PLUGIN(Exporter, ExporterSelectionVolumeBrk, "Exporter", "ExporterSelectionVolumeBrk",
                "BRK Selection Volume Exporter (*.selectionvolume.brk)", kPluginIcon)
