#include "brickfile/VolumeImporter.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

// Reads a data-volume brick file pair (records of 8204 bytes) into the
// current data volume; both current volumes take its dimensions and scale.
BRICKVIS_VOLUME_IMPORTER(ImporterDataVolumeBrk, DataCell);

BRICKVIS_PLUGIN(Importer, ImporterDataVolumeBrk, "Importer", "ImporterDataVolumeBrk",
                "BRK Data Volume Importer (*.datavolume.brk)", kPluginIcon)
