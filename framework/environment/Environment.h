#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "math/Matrix.h"
#include "math/Vector.h"
#include "volume/Volume.h"

// A host view; plug-ins only ask it to update.
class View {
public:
    virtual ~View() = default;
    virtual void update() = 0;
};

// The host's shared state record. The host creates it before the first
// plug-in instance and keeps it, unmoved, until after the last one is gone;
// plug-ins read and change it in place. The current indices always name
// existing volumes and are never checked.
struct Environment {
    std::set<View*> views;
    Matrix modelviewFactors[3];
    Matrix projectionFactors[3];
    Matrix volumeMatrixPre;
    std::vector<Matrix> dataVolumeMatrices;
    std::vector<Matrix> selectionVolumeMatrices;
    Matrix volumeMatrixPost;
    std::vector<DataVolume> dataVolumes;
    std::vector<SelectionVolume> selectionVolumes;
    std::int32_t currentDataVolumeIndex = 0;
    std::int32_t currentSelectionVolumeIndex = 0;
    bool selectionAttached = false;
    Vector attachPoint;
    std::int32_t interactionDone = 1;

    DataVolume& currentDataVolume() { return dataVolumes[currentDataVolumeIndex]; }
    SelectionVolume& currentSelectionVolume() { return selectionVolumes[currentSelectionVolumeIndex]; }

    // Both current volumes take the dimensions, or neither does: both new
    // grids are made before either volume changes, and one that the process
    // cannot hold fails (the standard out-of-memory exception) before any.
    void resizeVolumes(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
        DataVolume& data = currentDataVolume();
        SelectionVolume& selection = currentSelectionVolume();
        const bool dataChanges = !data.hasDimensions(width, height, depth);
        const bool selectionChanges = !selection.hasDimensions(width, height, depth);
        brickvis::requireMemory(brickvis::addBytes(dataChanges ? DataVolume::bytesFor(width, height, depth) : 0,
                               selectionChanges ? SelectionVolume::bytesFor(width, height, depth) : 0),
                      "a data and a selection volume of " + brickvis::describeVoxels(width, height, depth));
        DataVolume nextData = dataChanges ? DataVolume::withEmptyGrid(width, height, depth) : DataVolume();
        SelectionVolume nextSelection =
            selectionChanges ? SelectionVolume::withEmptyGrid(width, height, depth) : SelectionVolume();
        if (dataChanges) data.adoptGrid(nextData);
        if (selectionChanges) selection.adoptGrid(nextSelection);
    }

    // Views are visited in ascending pointer order, the order of the set.
    void updateViews() {
        for (View* view : views) view->update();
    }

    Matrix modelview() const { return modelviewFactors[0] * modelviewFactors[1] * modelviewFactors[2]; }
    Matrix projection() const { return projectionFactors[0] * projectionFactors[1] * projectionFactors[2]; }

    Matrix dataVolumeMatrix() {
        return volumeMatrixPre * dataVolumeMatrices[currentDataVolumeIndex] * volumeMatrixPost *
               normalisation(currentDataVolume());
    }

    // When attached, the selection is shifted so that the centre of its
    // occupied box lies under attachPoint (normalised device coordinates).
    Matrix selectionVolumeMatrix() {
        const Matrix base = volumeMatrixPre * selectionVolumeMatrices[currentSelectionVolumeIndex] *
                            volumeMatrixPost * normalisation(currentSelectionVolume());
        if (!selectionAttached) return base;
        const Matrix clip = projection() * (modelview() * base);
        const Vector q = clip.inverse().transformPoint(attachPoint);
        const Vector c = currentSelectionVolume().occupiedBox().center();
        return base * Matrix::translation(q - c);
    }

    // Centres the volume at the origin, applies its voxel spacing and divides
    // by its largest dimension.
    template <typename Cell>
    static Matrix normalisation(const Volume<Cell>& v) {
        const Vector d(double(v.width()), double(v.height()), double(v.depth()));
        float m = d.x;
        if (d.y > m) m = d.y;
        if (d.z > m) m = d.z;
        Matrix n;
        n.scale(Vector(1.0 / m, 1.0 / m, 1.0 / m));
        n.scale(v.scale);
        n.translate(Vector(-d.x / 2.0, -d.y / 2.0, -d.z / 2.0));
        return n;
    }
};
