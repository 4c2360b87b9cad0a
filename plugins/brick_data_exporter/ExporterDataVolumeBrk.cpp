#include "brickfile/VolumeExporter.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

// Writes the current data volume as a brick file pair (records of 8204 bytes).
BRICKVIS_VOLUME_EXPORTER(ExporterDataVolumeBrk, DataCell);

BRICKVIS_PLUGIN(Exporter, ExporterDataVolumeBrk, "Exporter", "ExporterDataVolumeBrk",
                "BRK Data Volume Exporter (*.datavolume.brk)", kPluginIcon)
