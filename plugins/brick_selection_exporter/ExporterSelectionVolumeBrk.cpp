#include "brickfile/VolumeExporter.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

// Writes the current selection volume as a brick file pair (records of 2060 bytes).
using ExporterSelectionVolumeBrk = brickfile::VolumeExporter<float>;

BRICKVIS_PLUGIN(Exporter, ExporterSelectionVolumeBrk, "Exporter", "ExporterSelectionVolumeBrk",
                "BRK Selection Volume Exporter (*.selectionvolume.brk)", kPluginIcon)
