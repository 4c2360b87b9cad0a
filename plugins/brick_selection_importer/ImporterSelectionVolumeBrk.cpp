#include "brickfile/VolumeImporter.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

// Reads a selection-volume brick file pair (records of 2060 bytes) into the
// current selection volume; the data volume stays as it is.
BRICKVIS_VOLUME_IMPORTER(ImporterSelectionVolumeBrk, float);

BRICKVIS_PLUGIN(Importer, ImporterSelectionVolumeBrk, "Importer", "ImporterSelectionVolumeBrk",
                "BRK Selection Volume Importer (*.selectionvolume.brk)", kPluginIcon)
