#include "voxels/readers/VtkReading.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkDataSetAttributes.h>
#include <vtkInformation.h>
#include <vtkLogger.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include "volume/MemoryBudget.h"
#include "voxels/readers/DeclaredValues.h"

namespace {

// Keeps the error messages of VTK's readers instead of printing them.
class MessageCollector : public vtkOutputWindow {
public:
    static MessageCollector* New();
    vtkTypeMacro(MessageCollector, vtkOutputWindow);

    void DisplayText(const char* text) override { keep(text); }
    void DisplayErrorText(const char* text) override { keep(text); }
    void DisplayWarningText(const char*) override {}
    void DisplayGenericWarningText(const char*) override {}
    void DisplayDebugText(const char*) override {}

    void clear() { first_.clear(); }
    // The first error since clear, without VTK's source location and object
    // address: "vtkNrrdReader (0x55d0): Unknown type" gives "Unknown type".
    const std::string& first() const { return first_; }

private:
    void keep(const char* text) {
        if (!first_.empty() || !text) return;
        std::string message = text;
        const std::size_t object = message.find("): ");
        if (object != std::string::npos) message = message.substr(object + 3);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '.'))
            message.pop_back();
        const std::size_t line = message.find('\n');
        first_ = message.substr(0, line);
        // The pipeline's own report names objects by address only.
        if (first_.empty() || first_.find("returned failure for request") != std::string::npos)
            first_ = "the reader refused it";
    }

    std::string first_;
};

vtkStandardNewMacro(MessageCollector);

// The collector, installed once as VTK's output window; the logger is
// silenced, as some readers log their errors directly.
MessageCollector& messages() {
    static MessageCollector* const collector = [] {
        vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
        MessageCollector* made = MessageCollector::New();
        vtkOutputWindow::SetInstance(made);  // holds its own reference
        made->Delete();
        return made;
    }();
    return *collector;
}

// The libraries below VTK's readers (MetaImage's above all) also write to
// the standard error stream themselves: while a reader runs, the stream and
// the descriptor beneath it lead nowhere.
class QuietStandardError {
public:
    QuietStandardError() : saved_(std::cerr.rdbuf(&nowhere_)) {
        std::fflush(stderr);
        savedFd_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 2);
            ::close(null);
        }
    }
    ~QuietStandardError() {
        std::fflush(stderr);
        if (savedFd_ >= 0) {
            ::dup2(savedFd_, 2);
            ::close(savedFd_);
        }
        std::cerr.rdbuf(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    struct Nowhere : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
    };
    Nowhere nowhere_;
    std::streambuf* saved_;
    int savedFd_ = -1;
};

// Voxel types by VTK's scalar type; false for those brickvis does not read.
bool voxelTypeOf(int vtkType, VoxelType& type) {
    switch (vtkType) {
        case VTK_UNSIGNED_CHAR: type = VoxelType::U8; return true;
        case VTK_CHAR:
        case VTK_SIGNED_CHAR: type = VoxelType::I8; return true;
        case VTK_UNSIGNED_SHORT: type = VoxelType::U16; return true;
        case VTK_SHORT: type = VoxelType::I16; return true;
        case VTK_UNSIGNED_INT: type = VoxelType::U32; return true;
        case VTK_INT: type = VoxelType::I32; return true;
        case VTK_FLOAT: type = VoxelType::F32; return true;
        case VTK_DOUBLE: type = VoxelType::F64; return true;
        default: return false;
    }
}

std::int64_t extentVoxels(const int* extent, int axis) {
    return std::int64_t(extent[2 * axis + 1]) - std::int64_t(extent[2 * axis]) + 1;
}

}  // namespace

void throwIfFailed(vtkAlgorithm* reader, const std::string& path) {
    if (messages().first().empty() && reader->GetErrorCode() == 0) return;
    const std::string detail = messages().first().empty() ? "the reader failed" : messages().first();
    throw std::runtime_error("cannot read " + path + ": " + detail);
}

void readInformation(vtkAlgorithm* reader) {
    messages().clear();
    const QuietStandardError quiet;
    reader->UpdateInformation();
}

namespace {

// A streamed read takes at most this many layers from the reader at a
// time, and fewer when they would hold more than kBytesPerRead, so that
// VTK's own copy of what it read stays small beside the caller's.
constexpr std::uint64_t kLayersPerRead = 8;
constexpr std::uint64_t kBytesPerRead = std::uint64_t(64) << 20;

}  // namespace

VtkVolumeReader::VtkVolumeReader(CheckedFile file, vtkSmartPointer<vtkAlgorithm> reader, const std::string& format,
                                 bool streams, bool fileSpacing)
    : file_(std::move(file)), path_(file_.path()), reader_(std::move(reader)) {
    description_.format = format;
    description_.access = streams ? VoxelAccess::Layers : VoxelAccess::Whole;
    readInformation(reader_);
    throwIfReadFailed();
    describe(fileSpacing);
}

// A file that changed under the reader is named as such before whatever the
// reader made of it.
void VtkVolumeReader::throwIfReadFailed() {
    file_.requireUnchanged();
    throwIfFailed(reader_, path_);
}

void VtkVolumeReader::readRun(const VoxelRun& run, void* voxels) {
    unsigned char* out = static_cast<unsigned char*>(voxels);
    const std::size_t size = voxelBytes(description_.type);
    if (description_.access == VoxelAccess::Whole) {
        if (!whole_) {
            brickvis::requireMemory(description_.voxels() * size, "reading " + description_.voxelsText());
            whole_ = readExtent(extent_);
        }
        std::memcpy(out, whole_ + run.first * size, run.count * size);
        return;
    }
    const std::uint64_t layer = description_.layerVoxels();
    const std::uint64_t most = std::clamp<std::uint64_t>(kBytesPerRead / description_.layerBytes(), 1, kLayersPerRead);
    const std::uint64_t end = (run.first + run.count + layer - 1) / layer;
    for (std::uint64_t done = 0; done < run.count;) {
        const std::uint64_t at = run.first + done, z0 = at / layer, z1 = std::min(end, z0 + most);
        const int extent[6] = {extent_[0], extent_[1], extent_[2], extent_[3], extent_[4] + int(z0),
                               extent_[4] + int(z1) - 1};
        const unsigned char* layers = readExtent(extent);
        const std::uint64_t count = std::min(run.count - done, z1 * layer - at);
        std::memcpy(out + done * size, layers + (at - z0 * layer) * size, count * size);
        done += count;
    }
}

void VtkVolumeReader::describe(bool fileSpacing) {
    vtkInformation* info = reader_->GetOutputInformation(0);
    if (!info->Has(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT()))
        throw std::runtime_error("cannot read " + path_ + ": it declares no size");
    info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent_);
    describeScalars(info);
    describeSize();
    if (!fileSpacing) return;
    if (info->Has(vtkDataObject::SPACING())) describeSpacing(info);
    describeOrientation(info);
}

void VtkVolumeReader::describeSize() {
    for (int axis = 0; axis < 3; ++axis)
        if (extentVoxels(extent_, axis) <= 0 || extentVoxels(extent_, axis) > UINT32_MAX)
            throw std::runtime_error("cannot read " + path_ + ": it declares no voxels");
    description_.width = std::uint32_t(extentVoxels(extent_, 0));
    description_.height = std::uint32_t(extentVoxels(extent_, 1));
    description_.depth = std::uint32_t(extentVoxels(extent_, 2));
    if (description_.depth == 1)
        throw std::runtime_error(path_ + " is a 2D image of " + std::to_string(description_.width) + " x " +
                                 std::to_string(description_.height) +
                                 " pixels, not a volume: give a folder of slices or a volume file");
}

void VtkVolumeReader::describeScalars(vtkInformation* info) {
    vtkInformation* scalars = vtkDataObject::GetActiveFieldInformation(info, vtkDataObject::FIELD_ASSOCIATION_POINTS,
                                                                       vtkDataSetAttributes::SCALARS);
    if (!scalars) throw std::runtime_error("cannot read " + path_ + ": it declares no voxel values");
    const int components = scalars->Has(vtkDataObject::FIELD_NUMBER_OF_COMPONENTS())
                               ? scalars->Get(vtkDataObject::FIELD_NUMBER_OF_COMPONENTS())
                               : 1;
    if (components != 1)
        throw std::runtime_error(path_ + " holds " + std::to_string(components) +
                                 " values per voxel (a vector or multi-channel image); brickvis converts "
                                 "one value per voxel");
    const int type = scalars->Get(vtkDataObject::FIELD_ARRAY_TYPE());
    if (!voxelTypeOf(type, description_.type))
        throw std::runtime_error(path_ + " holds voxels of type " + vtkImageScalarTypeNameMacro(type) +
                                 "; brickvis converts u8, i8, u16, i16, u32, i32, f32 and f64");
    description_.storedType = description_.type;
    scalarType_ = type;
}

void VtkVolumeReader::describeSpacing(vtkInformation* info) {
    double spacing[3];
    info->Get(vtkDataObject::SPACING(), spacing);
    // A negative spacing only says the axis runs the other way.
    ::describeSpacing(description_, spacing);
}

// The directions of the axes, where the reader gives them (a matrix whose
// columns they are); an axis of negative spacing runs the other way.
void VtkVolumeReader::describeOrientation(vtkInformation* info) {
    double direction[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (info->Has(vtkDataObject::DIRECTION())) info->Get(vtkDataObject::DIRECTION(), direction);
    double spacing[3] = {1, 1, 1};
    if (info->Has(vtkDataObject::SPACING())) info->Get(vtkDataObject::SPACING(), spacing);
    for (int axis = 0; axis < 3; ++axis)
        for (int row = 0; row < 3; ++row)
            description_.orientation.axes[axis][row] = direction[row * 3 + axis] * (spacing[axis] < 0 ? -1 : 1);
}

// Reads the extent and checks that the reader gave what the file declared.
// The reader may keep layers it read before: its output then holds more
// layers than asked for. The voxels stay in image_ until the next read.
const unsigned char* VtkVolumeReader::readExtent(const int* extent) {
    messages().clear();
    image_ = nullptr;
    int updated = 0;
    {
        const QuietStandardError quiet;
        updated = reader_->UpdateExtent(extent);
    }
    throwIfReadFailed();
    vtkImageData* image = vtkImageData::SafeDownCast(reader_->GetOutputDataObject(0));
    vtkDataArray* scalars = image ? image->GetPointData()->GetScalars() : nullptr;
    int got[6] = {0, -1, 0, -1, 0, -1};
    if (image) image->GetExtent(got);
    const bool holdsExtent = got[0] == extent[0] && got[1] == extent[1] && got[2] == extent[2] &&
                             got[3] == extent[3] && got[4] <= extent[4] && got[5] >= extent[5];
    const std::uint64_t layers = std::uint64_t(std::int64_t(got[5]) - got[4] + 1);
    if (!updated || !scalars || !holdsExtent || scalars->GetDataType() != scalarType_ ||
        scalars->GetNumberOfComponents() != 1 ||
        std::uint64_t(scalars->GetNumberOfTuples()) != description_.layerVoxels() * layers)
        throw std::runtime_error("cannot read " + path_ + ": it is damaged or shorter than it declares");
    image_ = image;
    return static_cast<const unsigned char*>(image->GetScalarPointer()) +
           description_.layerBytes() * std::uint64_t(extent[4] - got[4]);
}
