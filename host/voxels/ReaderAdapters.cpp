/*
 * Wraps a volume reader in another that changes what callers see without touching the data
 * beneath. Each wrapper owns the inner reader, copies its description when built, edits the fields
 * that change, and turns every run asked of it into reads of the inner one. Description and
 * readRun must therefore agree: callers size their buffers and choose their runs by the edited
 * description.
 */
#include "voxels/ReaderAdapters.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Holds the reader it reads through, and describes what that one reads.
class Adapter : public VolumeReader {
public:
    explicit Adapter(std::unique_ptr<VolumeReader> inner) : inner_(std::move(inner)) {
        // Read through inner_, since the parameter has been moved from and is null by now.
        description_ = inner_->description();
    }

protected:
    std::unique_ptr<VolumeReader> inner_;
};

class TurnedZ : public Adapter {
public:
    explicit TurnedZ(std::unique_ptr<VolumeReader> inner) : Adapter(std::move(inner)) {
        // Negating one axis switches the handedness of the grid. It is right only together with
        // readRun, which reverses the layer order to match.
        for (double& component : description_.orientation.axes[2]) component = -component;
        description_.zFlipped = true;
    }

protected:
    // Run by run within each layer, each from the layer it comes from.
    void readRun(const VoxelRun& run, void* voxels) override {
        const std::uint64_t layer = description_.layerVoxels();
        const std::size_t size = voxelBytes(description_.type);
        unsigned char* out = static_cast<unsigned char*>(voxels);
        // A run may cross layers, and layers that follow each other here lie in reverse order in
        // the file, so each read stops at a layer's end. With depth 4 and 100 voxels a layer, a
        // run of 100 from 150 reads 50 voxels at 250, then 50 at 100.
        for (std::uint64_t done = 0; done < run.count;) {
            const std::uint64_t at = run.first + done, z = at / layer, inLayer = at % layer;
            const std::uint64_t count = std::min(run.count - done, layer - inLayer);
            const std::uint64_t stored = (description_.depth - 1 - z) * layer + inLayer;
            inner_->read({stored, count, run.timePoint, run.channel}, out + done * size);
            done += count;
        }
    }
};

// Voxels scaled per piece of this many.
constexpr std::uint64_t kVoxelsPerScaling = std::uint64_t(1) << 18;

class Scaled : public Adapter {
public:
    explicit Scaled(std::unique_ptr<VolumeReader> inner) : Adapter(std::move(inner)) {
        description_.type = scaledType(description_.storedType, description_.scaling);
    }

protected:
    void readRun(const VoxelRun& run, void* voxels) override {
        const VoxelType stored = inner_->description().type;
        const std::size_t storedSize = voxelBytes(stored), size = voxelBytes(description_.type);
        // Kept between calls to spare allocations, one per thread so that threads reading at once
        // do not share it. It holds one piece at most, however long the run is.
        thread_local std::vector<unsigned char> piece;
        for (std::uint64_t done = 0; done < run.count;) {
            const std::uint64_t count = std::min(kVoxelsPerScaling, run.count - done);
            piece.resize(std::size_t(count * storedSize));
            inner_->read({run.first + done, count, run.timePoint, run.channel}, piece.data());
            unsigned char* out = static_cast<unsigned char*>(voxels) + done * size;
            // The sample only carries the C++ type of the stored voxels; its value is not used.
            withVoxelType(stored, [&](auto sample) {
                using T = decltype(sample);
                const T* values = reinterpret_cast<const T*>(piece.data());
                if (description_.type == VoxelType::F32)
                    scale(values, count, reinterpret_cast<float*>(out));
                else
                    scale(values, count, reinterpret_cast<double*>(out));
            });
            done += count;
        }
    }

private:
    template <typename T, typename Out>
    void scale(const T* values, std::uint64_t count, Out* out) const {
        const double slope = description_.scaling.slope, intercept = description_.scaling.intercept;
        // Computed in double and narrowed last, by the same formula scaledType tests, so a float
        // result for small integer types loses nothing.
        for (std::uint64_t i = 0; i < count; ++i) out[i] = Out(slope * double(values[i]) + intercept);
    }
};

// Replaces the time point and channel of every run by its own. The description shows one of each,
// so callers have no other to ask for; t and c are not checked here.
class OneFrame : public Adapter {
public:
    OneFrame(std::unique_ptr<VolumeReader> inner, std::uint32_t t, std::uint32_t c)
        : Adapter(std::move(inner)), t_(t), c_(c) {
        description_.timePoints = 1;
        description_.channels = 1;
    }

protected:
    void readRun(const VoxelRun& run, void* voxels) override { inner_->read({run.first, run.count, t_, c_}, voxels); }

private:
    std::uint32_t t_, c_;
};

}  // namespace

std::unique_ptr<VolumeReader> rightHanded(std::unique_ptr<VolumeReader> reader) {
    if (!reader->description().orientation.isLeftHanded()) return reader;
    return std::make_unique<TurnedZ>(std::move(reader));
}

VoxelType scaledType(VoxelType stored, const ValueScaling& scaling) {
    return withVoxelType(stored, [&](auto sample) {
        using T = decltype(sample);
        if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
            // Tries every value the type can hold, 65536 at most. Slope 0.5 with intercept 0 stays
            // exact in f32, while slope 0.1 fails at the first value f32 cannot hold and gives
            // f64. The counter is a long so that it can pass the type's maximum and end the loop.
            for (long v = std::numeric_limits<T>::min(); v <= long(std::numeric_limits<T>::max()); ++v) {
                const double value = scaling.slope * double(v) + scaling.intercept;
                if (double(float(value)) != value) return VoxelType::F64;
            }
            return VoxelType::F32;
        }
        // Wider integers and floating-point types have too many values to try, so they take f64
        // whatever the scaling.
        return VoxelType::F64;
    });
}

std::unique_ptr<VolumeReader> scaled(std::unique_ptr<VolumeReader> reader) {
    if (reader->description().scaling.isIdentity()) return reader;
    return std::make_unique<Scaled>(std::move(reader));
}

std::unique_ptr<VolumeReader> oneFrame(std::unique_ptr<VolumeReader> reader, std::uint32_t t, std::uint32_t c) {
    return std::make_unique<OneFrame>(std::move(reader), t, c);
}
