/*
 * Ties the shared trackball code to the current data volume through static functions that look
 * everything up in the Environment they are given, keeping no state here.
 */
#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"
#include "trackball/TrackballInteractor.h"

// The trackball bound to the current data volume.
struct DataVolumeBinding : trackball::PlainTrackball {
    static BoundingBox occupiedBox(Environment& env) { return env.currentDataVolume().occupiedBox(); }
    static Matrix volumeMatrix(Environment& env) { return env.dataVolumeMatrix(); }
    // A reference, so a caller's write changes the Environment's own entry; the index is read at
    // each call, so it follows a switch of volume.
    static Matrix& perVolumeMatrix(Environment& env) { return env.dataVolumeMatrices[env.currentDataVolumeIndex]; }
};

BRICKVIS_TRACKBALL_INTERACTOR(InteractorDataTrackball, DataVolumeBinding);

BRICKVIS_PLUGIN(Interactor, InteractorDataTrackball, "Interactor", "InteractorDataTrackball",
                "Interactor DataTrackball Version 1.0", kPluginIcon)
