// The brickvis Python module: brick file pairs as numpy arrays and pictures
// as arrays, through the same plug-ins and host code as the brickvis program.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brickfile/VolumeKind.h"
#include "cli/DragScript.h"
#include "cli/DrawingRequest.h"
#include "cli/PagingOptions.h"
#include "cli/SelectionOption.h"
#include "filesafety/FileNames.h"
#include "gl/HeadlessContext.h"
#include "image/Png.h"
#include "hosting/HostSession.h"
#include "python/ArrayInput.h"
#include "python/ConsoleRedirect.h"
#include "python/DenseVolume.h"
#include "python/ModulePlugins.h"
#include "python/StoreModule.h"
#include "python/ValueMapping.h"
#include "drawing/SessionDrawing.h"
#include "volume/MemoryBudget.h"
#include "voxels/Interruption.h"
#include "voxels/VolumeConversion.h"
#include "voxels/VolumeFormats.h"
#include "xml/Exception.h"

namespace py = pybind11;
namespace {

// A file the module could not read or write, with the line that says why
// (a plug-in's error line for a failed import or export); raised in Python
// as OSError.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The plug-ins are single-threaded and share the process's std::cout, so
// one call of the module runs at a time.
std::mutex& moduleLock() {
    static std::mutex lock;
    return lock;
}

// Marks the thread that runs a call of the module. A call from inside one
// (a sys.stdout whose write calls brickvis) would wait for the module's lock
// forever; it fails instead.
class OneCallPerThread {
public:
    OneCallPerThread() {
        if (inCall_) throw std::runtime_error("brickvis was called while one of its calls runs on this thread");
        inCall_ = true;
    }
    ~OneCallPerThread() { inCall_ = false; }
    OneCallPerThread(const OneCallPerThread&) = delete;
    OneCallPerThread& operator=(const OneCallPerThread&) = delete;

private:
    static thread_local bool inCall_;
};

thread_local bool OneCallPerThread::inCall_ = false;

// Ctrl-C while a call works. Python's own handler of the signal only marks
// it; the call's interruption points (voxels/Interruption.h) run check,
// which takes the GIL to run the handlers of pending signals and throws what
// they raise (KeyboardInterrupt), so that the call ends with it. It looks at
// most every 20 ms: another Python thread may keep the GIL for milliseconds.
// Python runs its handlers on its main thread only, so only a call there
// stops this way.
class PendingSignals {
public:
    static void check() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLook_ < kInterval) return;
        lastLook_ = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }

    // The next check looks, however soon after the last: a signal that came
    // before a plug-in began stops it at its first progress line.
    static void lookAtTheNextCheck() { lastLook_ = {}; }

private:
    static constexpr std::chrono::milliseconds kInterval{20};
    static thread_local std::chrono::steady_clock::time_point lastLook_;
};

thread_local std::chrono::steady_clock::time_point PendingSignals::lastLook_;

// Text for sys.stdout or sys.stderr, written with the GIL taken. The plug-ins'
// bytes are taken as UTF-8, anything else replaced. A stream that is missing
// or fails drops the text: the plug-in's own stream must not turn bad. A
// KeyboardInterrupt raised while the stream writes (Ctrl-C in its Python
// code) is not lost: it is marked again, for the call's next interruption
// point to raise, or Python after the call.
ForwardingBuffer::Sink pythonStream(const char* name) {
    return [name](const std::string& text) {
        py::gil_scoped_acquire gil;
        try {
            py::object stream = py::module_::import("sys").attr(name);
            if (stream.is_none()) return;
            PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), py::ssize_t(text.size()), "replace");
            if (!decoded) throw py::error_already_set();
            stream.attr("write")(py::reinterpret_steal<py::str>(decoded));
            stream.attr("flush")();
        } catch (py::error_already_set& failure) {
            if (failure.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterrupt();
        }
    };
}

// What every call into the plug-ins runs inside: the GIL released, the
// module's lock taken, the plug-ins' console lines going to sys.stdout (or
// nowhere when quiet) and their error lines collected, Ctrl-C looked for at
// the interruption points of the host's loops and of the plug-ins' progress
// lines (PendingSignals). When the call ends without an exception, error
// lines that did not become one go to sys.stderr.
class PluginCall {
public:
    explicit PluginCall(bool quiet)
        : lock_(moduleLock()),
          console_(quiet ? ForwardingBuffer::Sink() : pythonStream("stdout")),
          interruptions_(PendingSignals::check) {}
    ~PluginCall() {
        const std::string errors = console_.errorText();
        if (!errors.empty() && std::uncaught_exceptions() == 0) pythonStream("stderr")(errors + "\n");
    }
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

    // Runs an import or export of the session, each of its progress lines an
    // interruption point: an interrupted export ends before it replaces the
    // pair, and its new files are removed. Its failure becomes a FileError
    // with the plug-in's error line, or the host's line for a file it could
    // not open; a name no plug-in accepts stays a ValueError.
    template <typename Operation>
    void run(Operation operation) {
        PendingSignals::lookAtTheNextCheck();
        console_.setInterruptible(true);
        try {
            operation();
            console_.setInterruptible(false);
        } catch (const PluginFailure& failure) {
            const std::string line = console_.errorText();
            throw FileError(line.empty() ? failure.what() : line);
        } catch (const Exception& malformed) {
            throw FileError(malformed.message());
        } catch (const std::runtime_error& unreadable) {
            throw FileError(unreadable.what());
        }
    }

    // Runs the module's own work on the session, such as loading its arrays
    // into the volumes: what the framework says of it ("Resizing volume
    // ...") is no plug-in's line and goes nowhere.
    template <typename Work>
    void silently(Work work) {
        console_.setMuted(true);
        work();
        console_.setMuted(false);
    }

private:
    // Declared in the order they are taken: the checks go first, the
    // console is restored next, the GIL taken back last.
    OneCallPerThread oneCall_;
    py::gil_scoped_release release_;
    std::unique_lock<std::mutex> lock_;
    ConsoleRedirect console_;
    InterruptionPoints interruptions_;
};

bool namesSelection(const std::string& path) { return brickfile::SelectionPair::matches(path); }

// ---------------------------------------------------------------- volumes

// A volume as Python sees it: dense numpy arrays of a data or selection volume.
struct PyVolume {
    std::string kind;
    py::object values;
    py::object gradient;
    py::tuple scale;
    py::object occupiedBox;
    py::tuple valueRange;
};

// Zeroed floats for a numpy array, neither copied nor filled by the process:
// large ones are fresh pages the system gives as zeros on first touch, so
// the copy out of the volume writes only the voxels of stored bricks, and
// the pages of empty regions are never touched. They lie in transparent huge
// pages where the system has them, so that writing them faults a few hundred
// pages instead of tens of thousands (numpy does the same for its arrays).
class OwnedFloats {
public:
    explicit OwnedFloats(std::size_t count);
    float* data() const { return data_.get(); }

    // Hands the memory to a numpy array of that shape; needs the GIL.
    py::array_t<float> toArray(const std::vector<py::ssize_t>& shape) {
        float* data = data_.release();
        py::capsule owner(data, [](void* p) { std::free(p); });
        return py::array_t<float>(shape, data, owner);
    }

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> data_;
};

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// calloc maps large chunks straight from the system and leaves their zero
// pages untouched; only small ones, from reused memory, it clears.
OwnedFloats::OwnedFloats(std::size_t count) {
    const std::size_t floats = std::max<std::size_t>(1, count), bytes = floats * sizeof(float);
    void* memory = std::calloc(floats, sizeof(float));
    if (!memory) throw std::bad_alloc();
    data_.reset(static_cast<float*>(memory));
    if (bytes < 4 * kHugePage) return;
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (std::uintptr_t(memory) + page - 1) / page * page;
    ::madvise(reinterpret_cast<void*>(first), std::uintptr_t(memory) + bytes - first, MADV_HUGEPAGE);
}

// What read copies out of the volume model, before the GIL is taken back.
struct ReadVolume {
    bool selection = false;
    std::uint32_t width = 0, height = 0, depth = 0;
    std::optional<OwnedFloats> values;
    std::optional<OwnedFloats> gradient;
    Vector scale;
    BoundingBox occupied;
    float smallest = 0.0f, largest = 0.0f;
};

template <typename Cell>
void takeSummary(ReadVolume& read, const Volume<Cell>& volume) {
    read.width = volume.width();
    read.height = volume.height();
    read.depth = volume.depth();
    read.scale = volume.scale;
    read.occupied = volume.occupiedBox();
    read.smallest = brickvis::CellTraits<Cell>::ordering(volume.octree().root().minimum);
    read.largest = brickvis::CellTraits<Cell>::ordering(volume.octree().root().maximum);
}

ReadVolume copyOut(Environment& environment, bool selection) {
    ReadVolume read;
    read.selection = selection;
    if (selection)
        takeSummary(read, environment.currentSelectionVolume());
    else
        takeSummary(read, environment.currentDataVolume());
    const std::uint64_t voxels = std::uint64_t(read.width) * read.height * read.depth;
    brickvis::requireMemory(brickvis::multiplyBytes(voxels, (selection ? 1 : 4) * sizeof(float)),
                  "the arrays of " + brickvis::describeVoxels(read.width, read.height, read.depth));
    read.values.emplace(voxels);
    if (selection) {
        copySelectionVolume(environment.currentSelectionVolume(), read.values->data());
    } else {
        read.gradient.emplace(voxels * 3);
        copyDataVolume(environment.currentDataVolume(), read.values->data(), read.gradient->data());
    }
    return read;
}

py::tuple vectorTuple(const Vector& v) { return py::make_tuple(v.x, v.y, v.z); }

PyVolume toPython(ReadVolume& read) {
    PyVolume volume;
    volume.kind = read.selection ? "selection" : "data";
    const std::vector<py::ssize_t> shape = {read.depth, read.height, read.width};
    volume.values = read.values->toArray(shape);
    volume.gradient = read.gradient ? py::object(read.gradient->toArray({read.depth, read.height, read.width, 3}))
                                    : py::object(py::none());
    volume.scale = vectorTuple(read.scale);
    volume.occupiedBox =
        read.occupied.isEmpty()
            ? py::object(py::none())
            : py::object(py::make_tuple(vectorTuple(read.occupied.min), vectorTuple(read.occupied.max)));
    volume.valueRange = py::make_tuple(read.smallest, read.largest);
    return volume;
}

// File names come as str or any os.PathLike.
using FileName = std::filesystem::path;

PyVolume readPair(const FileName& file, bool quiet) {
    const std::string path = file.string();
    ReadVolume read;
    {
        PluginCall call(quiet);
        HostSession session(modulePluginFolder());
        call.run([&] { session.importVolume(path); });
        read = copyOut(session.environment(), namesSelection(path));
    }
    return toPython(read);
}

// ---------------------------------------------------------------- volume files

// A volume file's voxels as the file holds them, as Python sees them.
struct PyVolumeFile {
    std::string format;
    py::object values;
    py::tuple spacing;
    std::string spacingUnit;
    py::tuple orientation;
    py::object valueRange;
};

py::dtype dtypeOf(VoxelType type) {
    return withVoxelType(type, [](auto sample) { return py::dtype::of<decltype(sample)>(); });
}

// Which of the file's count time points or channels to read (what names
// them, keyword is read_volume's argument that chooses): the one chosen, or
// the only one there is.
std::uint32_t chosenIndex(const std::optional<long long>& choice, std::uint32_t count, const std::string& what,
                          const std::string& keyword, const std::string& path) {
    const std::string counted = std::to_string(count) + " " + what + (count == 1 ? "" : "s");
    const std::string choices = count == 1 ? "0" : "0.." + std::to_string(count - 1);
    if (!choice) {
        if (count == 1) return 0;
        throw std::invalid_argument(path + " holds " + counted + ": choose one with " + keyword + "=" + choices);
    }
    if (*choice < 0 || *choice >= count)
        throw std::invalid_argument(path + " holds " + counted + ": " + keyword + " must be " + choices + ", not " +
                                    std::to_string(*choice));
    return std::uint32_t(*choice);
}

py::tuple orientationTuple(const Orientation& orientation) {
    const auto axis = [&](int i) {
        return py::make_tuple(orientation.axes[i][0], orientation.axes[i][1], orientation.axes[i][2]);
    };
    return py::make_tuple(axis(0), axis(1), axis(2));
}

// Opens the file through the table of volume formats, as convert does, and
// reads one time point and channel of it whole into a numpy array of its
// voxel type. The module's lock is held while the reader works, not while
// the array is made.
PyVolumeFile readVolumeFile(const FileName& file, const std::optional<long long>& frame,
                            const std::optional<long long>& channel) {
    const std::string path = file.string();
    std::unique_ptr<VolumeReader> reader;
    {
        PluginCall call(true);
        call.run([&] { reader = openVolume({path, std::nullopt}); });
    }
    const VolumeDescription& volume = reader->description();
    const VoxelRun run{0, volume.voxels(), chosenIndex(frame, volume.timePoints, "time point", "frame", path),
                       chosenIndex(channel, volume.channels, "channel", "channel", path)};
    brickvis::requireMemory(brickvis::multiplyBytes(volume.voxels(), voxelBytes(volume.type)),
                            "the array of " + volume.voxelsText());
    py::array values(dtypeOf(volume.type), std::vector<py::ssize_t>{volume.depth, volume.height, volume.width});
    void* voxels = values.mutable_data();
    ValueRange range;
    {
        PluginCall call(true);
        call.run([&] {
            reader->read(run, voxels);
            range = rangeInParallel(voxels, volume.type, std::size_t(volume.voxels()));
        });
    }
    PyVolumeFile read;
    read.format = volume.format;
    read.values = values;
    read.spacing = vectorTuple(volume.spacing);
    read.spacingUnit = volume.spacingUnit;
    read.orientation = orientationTuple(volume.orientation);
    read.valueRange = range.empty() ? py::object(py::none()) : py::object(py::make_tuple(range.low, range.high));
    return read;
}

std::string describeFile(const PyVolumeFile& file) {
    const py::array values = file.values;
    return "<brickvis.VolumeFile " + file.format + ", " +
           brickvis::describeVoxels(std::uint32_t(values.shape(2)), std::uint32_t(values.shape(1)),
                                    std::uint32_t(values.shape(0))) +
           " of " + std::string(py::str(values.dtype())) + ", spacing " + std::string(py::repr(file.spacing)) + ">";
}

// ---------------------------------------------------------------- writing

// A sequence of numbers given for an argument; ValueError naming what it
// must be when it is none.
template <typename Number>
std::vector<Number> numbersFrom(const py::handle& object, const std::string& expected) {
    try {
        if (!py::isinstance<py::str>(object)) return py::cast<std::vector<Number>>(object);
    } catch (const py::cast_error&) {
    }
    throw std::invalid_argument(expected);
}

Vector scaleFrom(const py::handle& object) {
    const char expected[] = "scale must be three positive finite numbers (x, y, z)";
    const std::vector<double> numbers = numbersFrom<double>(object, expected);
    if (numbers.size() != 3 || !std::isfinite(numbers[0]) || !std::isfinite(numbers[1]) || !std::isfinite(numbers[2]) ||
        !(numbers[0] > 0 && numbers[1] > 0 && numbers[2] > 0))
        throw std::invalid_argument(expected);
    return Vector(float(numbers[0]), float(numbers[1]), float(numbers[2]));
}

std::optional<ValueWindow> windowFrom(const py::handle& object) {
    if (object.is_none()) return std::nullopt;
    const char expected[] = "range must be two finite numbers (low, high) with low below high";
    const std::vector<double> numbers = numbersFrom<double>(object, expected);
    if (numbers.size() != 2 || !std::isfinite(numbers[0]) || !std::isfinite(numbers[1]) || !(numbers[0] < numbers[1]))
        throw std::invalid_argument(expected);
    return ValueWindow{numbers[0], numbers[1]};
}

void requireSuffix(const std::string& path, const char* suffix, const char* function) {
    if (!filesafety::hasSuffixIgnoringCase(path, suffix))
        throw std::invalid_argument(std::string(function) + " writes " + suffix + " pairs: the name must end in " +
                                    suffix + ", not " + path);
}

// The w of an array's values, through the given window or the default one.
class MappedValues {
public:
    MappedValues(const StridedArray& array, const std::optional<ValueWindow>& range) : array_(array) {
        // The count is checked before it is used: a broadcast view may have
        // more elements than size_t counts.
        const std::uint64_t voxels = brickvis::multiplyBytes(brickvis::multiplyBytes(array.depth, array.height), array.width);
        brickvis::requireMemory(brickvis::multiplyBytes(voxels, sizeof(float)),
                      "the w of " + brickvis::describeVoxels(array.width, array.height, array.depth));
        w_.reset(new float[voxels]);
        mapArrayToW(array, range ? *range : defaultWindow(array), w_.get());
    }
    const float* w() const { return w_.get(); }
    WLayers layers() const { return {w_.get(), array_.width, array_.height, array_.depth, 0, array_.depth}; }

private:
    StridedArray array_;
    std::unique_ptr<float[]> w_;
};

// The values to write: an array, not a Volume, whose w would be mapped
// through a window again.
const py::handle& arrayOf(const py::handle& values) {
    if (py::isinstance<PyVolume>(values))
        throw std::invalid_argument(
            "values must be an array, not a Volume: pass its values, with range=(0, 1) to "
            "keep its w as they are");
    return values;
}

void writeData(const FileName& file, const py::object& values, const py::object& scaleObject,
               const py::object& rangeObject, bool quiet) {
    const std::string path = file.string();
    requireSuffix(path, brickfile::DataPair::kSuffix, "write");
    const ArrayInput input(arrayOf(values), "values");
    const Vector scale = scaleFrom(scaleObject);
    const std::optional<ValueWindow> range = windowFrom(rangeObject);
    PluginCall call(quiet);
    HostSession session(modulePluginFolder());
    call.silently([&] { loadLayers(session.environment(), MappedValues(input.array(), range).layers(), scale); });
    call.run([&] { session.exportVolume(path); });
}

// The w of a selection as its cells, in a selection volume of that size.
void loadSelection(Environment& environment, const MappedValues& mapped, const Vector& scale) {
    const WLayers layers = mapped.layers();
    SelectionVolume& selection =
        brickfile::makeNewVolume<float>(environment, layers.width, layers.height, layers.depth, scale);
    storeSelectionVolume(selection, mapped.w());
}

void writeSelection(const FileName& file, const py::object& values, const py::object& scaleObject,
                    const py::object& rangeObject, bool quiet) {
    const std::string path = file.string();
    requireSuffix(path, brickfile::SelectionPair::kSuffix, "write_selection");
    const ArrayInput input(arrayOf(values), "values");
    const Vector scale = scaleFrom(scaleObject);
    const std::optional<ValueWindow> range = windowFrom(rangeObject);
    PluginCall call(quiet);
    HostSession session(modulePluginFolder());
    call.silently([&] { loadSelection(session.environment(), MappedValues(input.array(), range), scale); });
    call.run([&] { session.exportVolume(path); });
}

// ---------------------------------------------------------------- pictures

// A C-contiguous float32 copy of an array only when it is not one already.
py::array_t<float, py::array::c_style | py::array::forcecast> denseFloats(const py::handle& object) {
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(object);
}

// The volume to draw: the dense w and gradient arrays of a Volume, or an
// array to be mapped and given gradients as write does.
struct DrawnData {
    std::uint32_t width = 0, height = 0, depth = 0;
    Vector scale{1, 1, 1};
    // A Volume's
    std::optional<py::array_t<float, py::array::c_style | py::array::forcecast>> values;
    std::optional<py::array_t<float, py::array::c_style | py::array::forcecast>> gradient;
    // An array's
    std::optional<ArrayInput> array;
    std::optional<ValueWindow> range;
};

void requireShape(const py::array& array, const std::vector<py::ssize_t>& shape, const std::string& what) {
    bool same = array.ndim() == py::ssize_t(shape.size());
    for (std::size_t axis = 0; same && axis < shape.size(); ++axis)
        same = array.shape(py::ssize_t(axis)) == shape[axis];
    if (!same) throw std::invalid_argument(what + " does not have the volume's shape");
}

DrawnData drawnData(const py::handle& volume, const std::optional<ValueWindow>& range) {
    DrawnData drawn;
    if (py::isinstance<PyVolume>(volume)) {
        const PyVolume& source = volume.cast<const PyVolume&>();
        if (source.kind != "data") throw std::invalid_argument("render draws a data volume, not a " + source.kind);
        if (range) throw std::invalid_argument("range maps an array of values; a Volume's values are w already");
        const StridedArray values = ArrayInput(source.values, "the volume's values").array();
        drawn.depth = values.depth;
        drawn.height = values.height;
        drawn.width = values.width;
        drawn.values.emplace(denseFloats(source.values));
        drawn.gradient.emplace(denseFloats(source.gradient));
        if (!*drawn.gradient) throw std::invalid_argument("the volume's gradient must be an array");
        requireShape(*drawn.gradient, {drawn.depth, drawn.height, drawn.width, 3}, "the volume's gradient");
        drawn.scale = scaleFrom(source.scale);
        return drawn;
    }
    const StridedArray& array = drawn.array.emplace(volume, "the volume's values").array();
    drawn.range = range;
    drawn.width = array.width;
    drawn.height = array.height;
    drawn.depth = array.depth;
    return drawn;
}

void loadDrawnData(Environment& environment, const DrawnData& drawn) {
    if (drawn.array)
        return loadLayers(environment, MappedValues(drawn.array->array(), drawn.range).layers(), drawn.scale);
    DataVolume& data =
        brickfile::makeNewVolume<DataCell>(environment, drawn.width, drawn.height, drawn.depth, drawn.scale);
    storeDataVolume(data, drawn.values->data(), drawn.gradient->data());
}

// The selection to draw: a rule of render's --select, or the values of a
// selection Volume (in its size and scale, as render's --selection imports a
// pair) or of an array (in the data's scale), taken as they are.
struct DrawnSelection {
    std::optional<SelectionRule> rule;
    std::optional<py::array_t<float, py::array::c_style | py::array::forcecast>> values;
    std::optional<Vector> scale;
};

DrawnSelection drawnSelection(const py::handle& selection) {
    DrawnSelection drawn;
    if (selection.is_none()) return drawn;
    if (py::isinstance<py::str>(selection)) {
        drawn.rule = parseSelection(selection.cast<std::string>());
        return drawn;
    }
    py::handle values = selection;
    if (py::isinstance<PyVolume>(selection)) {
        const PyVolume& volume = selection.cast<const PyVolume&>();
        if (volume.kind != "selection") throw std::invalid_argument("the selection must be a selection Volume");
        values = volume.values;
        drawn.scale = scaleFrom(volume.scale);
    }
    const ArrayInput input(values, "the selection's values");
    drawn.values.emplace(denseFloats(values));
    return drawn;
}

void loadDrawnSelection(Environment& environment, const DrawnSelection& drawn) {
    if (drawn.rule) selectVoxels(environment, *drawn.rule);
    if (!drawn.values) return;
    const py::array& values = *drawn.values;
    SelectionVolume& selection = brickfile::makeNewSelection(
        environment, std::uint32_t(values.shape(2)), std::uint32_t(values.shape(1)), std::uint32_t(values.shape(0)),
        drawn.scale.value_or(environment.currentSelectionVolume().scale));
    storeSelectionVolume(selection, drawn.values->data());
}

std::vector<std::uint32_t> pictureSize(const py::handle& object) {
    const char expected[] = "size must be two positive whole numbers (width, height)";
    const std::vector<long long> numbers = numbersFrom<long long>(object, expected);
    if (numbers.size() != 2 || numbers[0] <= 0 || numbers[1] <= 0 || numbers[0] > UINT32_MAX || numbers[1] > UINT32_MAX)
        throw std::invalid_argument(expected);
    return {std::uint32_t(numbers[0]), std::uint32_t(numbers[1])};
}

// The point of attach= (x, y and, optionally, the depth z) as render's
// --attach takes it, "X,Y[,Z]", each number written so that it reads back
// as the same float.
std::string attachText(const py::handle& object) {
    const char expected[] = "attach must be a point (x, y) or (x, y, z) in normalised device coordinates";
    const std::vector<float> numbers = numbersFrom<float>(object, expected);
    if (numbers.size() != 2 && numbers.size() != 3) throw std::invalid_argument(expected);
    std::string text;
    for (float number : numbers) {
        char written[32];
        std::snprintf(written, sizeof written, "%.9g", double(number));
        text += (text.empty() ? "" : ",") + std::string(written);
    }
    return text;
}

// "LOW:HIGH" of a range given as two numbers, or as that text.
std::string rangeText(const py::handle& range, const std::string& name) {
    if (py::isinstance<py::str>(range)) return range.cast<std::string>();
    const std::string expected = name + " must be two numbers (low, high) or the text 'LOW:HIGH'";
    const std::vector<double> ends = numbersFrom<double>(range, expected);
    if (ends.size() != 2) throw std::invalid_argument(expected);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g:%.17g", ends[0], ends[1]);
    return text;
}

// The voxels of measure= as render's --measure takes them,
// "X0,Y0,Z0:X1,Y1,Z1": that text, or two voxels of three whole numbers each.
std::string measureText(const py::handle& object) {
    if (py::isinstance<py::str>(object)) return object.cast<std::string>();
    const char expected[] = "measure must be two voxels ((x0, y0, z0), (x1, y1, z1)) or 'X0,Y0,Z0:X1,Y1,Z1'";
    if (!py::isinstance<py::sequence>(object) || py::len(object) != 2) throw std::invalid_argument(expected);
    std::string text;
    for (const py::handle end : object) {
        const std::vector<long long> voxel = numbersFrom<long long>(end, expected);
        if (voxel.size() != 3) throw std::invalid_argument(expected);
        text += text.empty() ? "" : ":";
        for (std::size_t a = 0; a < 3; ++a) text += (a ? "," : "") + std::to_string(voxel[a]);
    }
    return text;
}

// The clips of clip= read as render's --clip reads them: one text or a
// sequence of texts, 'box:X0,Y0,Z0,X1,Y1,Z1' or 'plane:NX,NY,NZ,D'.
void parseClipKeyword(const py::handle& clip, DrawingRequest& request) {
    if (clip.is_none()) return;
    const char expected[] = "clip must be a text as render's --clip takes it ('box:X0,Y0,Z0,X1,Y1,Z1' or "
                            "'plane:NX,NY,NZ,D') or a sequence of such texts";
    std::vector<std::string> options;
    if (py::isinstance<py::str>(clip)) {
        options = {"--clip", clip.cast<std::string>()};
    } else {
        if (!py::isinstance<py::sequence>(clip)) throw std::invalid_argument(expected);
        for (const py::handle text : clip) {
            if (!py::isinstance<py::str>(text)) throw std::invalid_argument(expected);
            options.insert(options.end(), {"--clip", text.cast<std::string>()});
        }
    }
    for (std::size_t i = 0; i < options.size(); ++i) parseDrawingOption(options, i, request, kClipOption);
}

// What render draws over the volumes, as its keywords give it.
struct FigureKeywords {
    std::string overlays;
    bool scaleBar = false;
    bool axes = false;
    py::object measure;
};

// The transfer options, the attach point and the figure options of render,
// given as keywords, read by its parser.
void parseDrawingKeywords(const std::string& colormap, const std::string& mode, const py::handle& window,
                          const py::handle& opacity, const py::handle& attach, const FigureKeywords& figure,
                          DrawingRequest& request) {
    std::vector<std::string> options = {"--colormap", colormap, "--mode", mode, "--overlays", figure.overlays};
    if (!window.is_none()) options.insert(options.end(), {"--window", rangeText(window, "window")});
    if (!opacity.is_none()) options.insert(options.end(), {"--opacity", rangeText(opacity, "opacity")});
    if (!attach.is_none()) options.insert(options.end(), {"--attach", attachText(attach)});
    if (figure.scaleBar) options.push_back("--scale-bar");
    if (figure.axes) options.push_back("--axes");
    if (!figure.measure.is_none()) options.insert(options.end(), {"--measure", measureText(figure.measure)});
    for (std::size_t i = 0; i < options.size(); ++i)
        parseDrawingOption(options, i, request, kTransferOptions | kPlacementOptions | kFigureOptions | kMeasureOption);
}

// The drawing request of render's keywords; the volumes to draw are the module's own.
DrawingRequest drawingRequest(const py::handle& size, const std::string& colormap, const std::string& mode,
                              const py::handle& window, const py::handle& opacity,
                              const std::vector<std::string>& drags, const py::handle& attach,
                              const FigureKeywords& figure) {
    DrawingRequest request;
    const std::vector<std::uint32_t> picture = pictureSize(size);
    request.width = picture[0];
    request.height = picture[1];
    for (const std::string& text : drags) request.drags.push_back(parseDrag(text));
    parseDrawingKeywords(colormap, mode, window, opacity, attach, figure, request);
    return request;
}

void requireSelectionToAttach(bool selected, const DrawingRequest& request) {
    if (request.attach && !selected)
        throw std::invalid_argument("attach attaches the selection: give a selection as well");
}

// A selection is drawn over the data voxel for voxel, and attached only
// when there is one.
void requireSelectionToDraw(const DrawnData& data, const DrawnSelection& selection, const DrawingRequest& request) {
    if (selection.values) requireShape(*selection.values, {data.depth, data.height, data.width}, "the selection");
    requireSelectionToAttach(selection.rule || selection.values, request);
}

// The name of a volume that render draws as brickvis render draws its
// argument (a volume file, a store, synthetic:EDGE[:SEED]): a path, as str
// or os.PathLike, or the path a Store was opened at. None for a Volume or an
// array, which the module loads itself.
std::optional<std::string> volumeName(const py::handle& volume) {
    if (std::optional<std::string> store = storePathOf(volume)) return store;
    if (py::isinstance<py::str>(volume) || py::hasattr(volume, "__fspath__"))
        return py::cast<FileName>(volume).string();
    return std::nullopt;
}

// A whole number of bytes, or a text as --cache-memory takes it ("256M").
std::string byteCountText(const py::handle& bytes) {
    if (py::isinstance<py::str>(bytes)) return bytes.cast<std::string>();
    if (py::isinstance<py::int_>(bytes) && !py::isinstance<py::bool_>(bytes)) return py::str(bytes);
    throw std::invalid_argument(
        "cache_memory must be a whole number of bytes or a text as render's --cache-memory takes it ('256M')");
}

std::string secondsText(const py::handle& seconds) {
    const char expected[] = "budget must be a number of seconds";
    if (py::isinstance<py::str>(seconds) || py::isinstance<py::bool_>(seconds)) throw std::invalid_argument(expected);
    try {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", seconds.cast<double>());
        return text;
    } catch (const py::cast_error&) {
        throw std::invalid_argument(expected);
    }
}

// The cache's options of render, given as keywords, read by its parser.
void parsePagingKeywords(const py::handle& cacheMemory, const py::handle& budget, DrawingRequest& request) {
    std::vector<std::string> options;
    if (!cacheMemory.is_none()) options.insert(options.end(), {"--cache-memory", byteCountText(cacheMemory)});
    if (!budget.is_none()) options.insert(options.end(), {"--budget", secondsText(budget)});
    for (std::size_t i = 0; i < options.size(); ++i)
        parsePagingOption(options, i, request, kCacheMemoryOption | kBudgetOption);
}

// The request for a volume drawn from its name: brickvis render's argument
// and options. Its selection can only be a rule, made of what is drawn (the
// stand-in of a volume drawn through the cache of its bricks).
void requestNamedVolume(const std::string& name, const py::handle& selection, const py::handle& range,
                        DrawingRequest& request) {
    if (!range.is_none())
        throw std::invalid_argument("range maps an array of values, not a volume given by its name or a Store");
    if (!selection.is_none() && !py::isinstance<py::str>(selection))
        throw std::invalid_argument(
            "a volume given by its name or a Store takes a selection rule ('threshold:LOW[:HIGH]', "
            "'box:X0,Y0,Z0,X1,Y1,Z1'), not a selection Volume or array");
    request.volume = name;
    if (!selection.is_none()) request.select = parseSelection(selection.cast<std::string>());
    requireSelectionToAttach(request.select.has_value(), request);
    requireDrawableRequest(request);
}

// The cache's options draw only volumes given by their names.
void requireNoPagingKeywords(const py::handle& cacheMemory, const py::handle& budget) {
    if (!cacheMemory.is_none() || !budget.is_none())
        throw std::invalid_argument(
            "cache_memory and budget are for a volume drawn through the cache of its bricks: give it by its name "
            "or as a Store");
}

// The picture, as 8-bit RGBA rows from the top down in an array it owns.
py::array_t<unsigned char> pictureArray(std::vector<unsigned char>&& pixels, std::uint32_t width,
                                        std::uint32_t height) {
    auto* owned = new std::vector<unsigned char>(std::move(pixels));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<unsigned char>*>(p); });
    return py::array_t<unsigned char>({py::ssize_t(height), py::ssize_t(width), py::ssize_t(4)}, owned->data(), owner);
}

// The picture of a volume given by its name, drawn as brickvis render
// draws it: through the command's own drawing path, which imports a pair or
// draws a store, a synthetic volume or a pair too large to import through
// the cache of its bricks. What opening or importing it throws becomes
// OSError, or stays ValueError for a name that is none of these.
std::vector<unsigned char> drawNamedVolume(const DrawingRequest& request, bool quiet) {
    std::vector<unsigned char> pixels;
    PluginCall call(quiet);
    HeadlessContext context(request.width, request.height);
    HostSession session(modulePluginFolder());
    call.run([&] { pixels = drawPicture(session, request, context); });
    return pixels;
}

// The picture of a Volume or an array and a selection, loaded into the
// session by the module.
std::vector<unsigned char> drawLoadedVolume(const DrawingRequest& request, const DrawnData& data,
                                            const DrawnSelection& selection, bool quiet) {
    PluginCall call(quiet);
    HeadlessContext context(request.width, request.height);
    HostSession session(modulePluginFolder());
    call.silently([&] {
        loadDrawnData(session.environment(), data);
        loadDrawnSelection(session.environment(), selection);
    });
    return drawPicture(session, request, context);
}

// The picture brickvis render makes of the same volume and options: the
// same session, drawing request and scene, drawn headless.
py::array_t<unsigned char> render(const py::object& volume, const py::object& selection, const py::object& size,
                                  const std::string& colormap, const std::string& mode, const py::object& window,
                                  const py::object& opacity, const std::vector<std::string>& drags,
                                  const py::object& attach, const py::object& range, bool quiet,
                                  const std::string& overlays, bool scaleBar, bool axes, const py::object& measure,
                                  const py::object& clip, const py::object& cacheMemory, const py::object& budget) {
    DrawingRequest request =
        drawingRequest(size, colormap, mode, window, opacity, drags, attach, {overlays, scaleBar, axes, measure});
    parseClipKeyword(clip, request);
    std::vector<unsigned char> pixels;
    if (const std::optional<std::string> name = volumeName(volume)) {
        requestNamedVolume(*name, selection, range, request);
        parsePagingKeywords(cacheMemory, budget, request);
        pixels = drawNamedVolume(request, quiet);
    } else {
        requireNoPagingKeywords(cacheMemory, budget);
        const DrawnData data = drawnData(volume, windowFrom(range));
        const DrawnSelection chosen = drawnSelection(selection);
        requireSelectionToDraw(data, chosen, request);
        pixels = drawLoadedVolume(request, data, chosen, quiet);
    }
    return pictureArray(std::move(pixels), request.width, request.height);
}

void savePng(const py::object& image, const FileName& file) {
    const std::string path = file.string();
    const py::array array = py::module_::import("numpy").attr("asarray")(image);
    if (array.dtype().kind() != 'u' || array.itemsize() != 1 || array.ndim() != 3 ||
        (array.shape(2) != 3 && array.shape(2) != 4) || array.shape(0) == 0 || array.shape(1) == 0)
        throw std::invalid_argument(
            "the image must be a uint8 array shaped (height, width, 4) of RGBA rows or (height, width, 3) of RGB "
            "rows, top first");
    const auto rows = py::array_t<unsigned char, py::array::c_style>::ensure(array);
    const auto height = std::uint32_t(rows.shape(0)), width = std::uint32_t(rows.shape(1));
    const PixelFormat format = rows.shape(2) == 3 ? PixelFormat::Rgb : PixelFormat::Rgba;
    py::gil_scoped_release release;
    try {
        writePng(path, width, height, rows.data(), format);
    } catch (const std::runtime_error& failure) {
        throw FileError(failure.what());
    }
}

std::string describe(const PyVolume& volume) {
    std::string shape = "no values";
    if (py::isinstance<py::array>(volume.values)) {
        const py::array values = volume.values;
        if (values.ndim() == 3)
            shape = brickvis::describeVoxels(std::uint32_t(values.shape(2)), std::uint32_t(values.shape(1)),
                                   std::uint32_t(values.shape(0)));
    }
    return "<brickvis.Volume " + volume.kind + ", " + shape + ", scale " + std::string(py::repr(volume.scale)) + ">";
}

}  // namespace

PYBIND11_MODULE(brickvis, m) {
    m.doc() =
        "Brick file pairs as numpy arrays and pictures as arrays, through brickvis's plug-ins, and volume files as "
        "arrays, through brickvis convert's readers.\n"
        "The plug-ins' console lines go to sys.stdout, or nowhere with quiet=True; a failed import or export raises "
        "OSError with the plug-in's error line and leaves no new files. Calls release the GIL while they work; "
        "Ctrl-C stops one with KeyboardInterrupt, an interrupted write before it replaces the pair.";
    // Every call returns or takes numpy arrays: without numpy (another
    // interpreter than the one the module is built for) the import fails here.
    try {
        py::module_::import("numpy");
    } catch (py::error_already_set&) {
        throw py::import_error("brickvis needs numpy, which this Python lacks; the module is built for " +
                               std::string(BRICKVIS_PYTHON) + " (with its numpy)");
    }
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const FileError& error) {
            PyErr_SetString(PyExc_OSError, error.what());
        }
    });

    py::class_<PyVolume>(
        m, "Volume",
        "A data or selection volume as numpy arrays, indexed [z, y, x]:\n"
        "values: float32 (depth, height, width), the w of each voxel;\n"
        "gradient: float32 (depth, height, width, 3), the unit gradient x, y, z (None for a selection);\n"
        "scale: the voxel spacing (x, y, z);\n"
        "occupied_box: ((x, y, z), (x, y, z)) in voxel coordinates, None when empty;\n"
        "value_range: (smallest w, largest w).\n"
        "occupied_box and value_range are those of the volume as read.")
        .def_readonly("kind", &PyVolume::kind)
        .def_readwrite("values", &PyVolume::values)
        .def_readwrite("gradient", &PyVolume::gradient)
        .def_readwrite("scale", &PyVolume::scale)
        .def_readonly("occupied_box", &PyVolume::occupiedBox)
        .def_readonly("value_range", &PyVolume::valueRange)
        .def("__repr__", &describe);

    m.def("read", &readPair, py::arg("path"), py::arg("quiet") = false,
          "Imports a brick file pair through the importer plug-in that accepts its name and returns it as a Volume.\n"
          "Raises ValueError when no importer accepts the name, OSError with the plug-in's error line (or the "
          "host's, for a brick file it cannot open) when the import fails.");
    py::class_<PyVolumeFile>(
        m, "VolumeFile",
        "The voxels of a volume file as the file holds them, indexed [z, y, x]:\n"
        "values: (depth, height, width), of the file's voxel type (uint8 ... float64), in its units;\n"
        "spacing: the voxel spacing (x, y, z);\n"
        "spacing_unit: the unit the file gives the spacing in ('mm', '\u00b5m', ...), '' when it names none;\n"
        "orientation: the directions of the x, y and z axes in the file's space, three (x, y, z) tuples;\n"
        "value_range: (smallest, largest) finite value, None when no value is finite;\n"
        "format: the format the file was read as.")
        .def_readonly("format", &PyVolumeFile::format)
        .def_readonly("values", &PyVolumeFile::values)
        .def_readonly("spacing", &PyVolumeFile::spacing)
        .def_readonly("spacing_unit", &PyVolumeFile::spacingUnit)
        .def_readonly("orientation", &PyVolumeFile::orientation)
        .def_readonly("value_range", &PyVolumeFile::valueRange)
        .def("__repr__", &describeFile);

    m.def("read_volume", &readVolumeFile, py::arg("path"), py::arg("frame") = py::none(),
          py::arg("channel") = py::none(),
          "Reads a volume file (any format brickvis convert reads but raw, through the same readers and checks) "
          "and returns it as a VolumeFile.\n"
          "frame and channel (0-based) choose the time point and channel of a file that holds more than one; "
          "ValueError when such a file is read without them, or for a name of no volume format; OSError when the "
          "file cannot be read.");
    m.def("write", &writeData, py::arg("path"), py::arg("values"), py::arg("scale") = py::make_tuple(1, 1, 1),
          py::arg("range") = py::none(), py::arg("quiet") = false,
          "Writes a 3D array of real numbers, shaped (depth, height, width), as a data volume pair through the "
          "data exporter plug-in.\nValues map to w as brickvis convert maps them: w = (v - low) / (high - low) "
          "clamped to 0..1 (NaN to 0; a window without width is a step, 0 up to low, 1 above), with (low, high) the "
          "range given or the array's own finite range (false..true for bool); the gradients are computed as "
          "convert does.");
    m.def("write_selection", &writeSelection, py::arg("path"), py::arg("values"),
          py::arg("scale") = py::make_tuple(1, 1, 1), py::arg("range") = py::none(), py::arg("quiet") = false,
          "Writes a 3D array of real numbers as a selection volume pair through the selection exporter plug-in, "
          "its values mapped to 0..1 as write maps them.");
    m.def("render", &render, py::arg("volume"), py::arg("selection") = py::none(),
          py::arg("size") = py::make_tuple(800, 600), py::arg("colormap") = "grey", py::arg("mode") = "composite",
          py::arg("window") = py::none(), py::arg("opacity") = py::none(),
          py::arg("drags") = std::vector<std::string>(), py::arg("attach") = py::none(), py::arg("range") = py::none(),
          py::arg("quiet") = false, py::arg("overlays") = "all", py::arg("scale_bar") = false,
          py::arg("axes") = false, py::arg("measure") = py::none(), py::arg("clip") = py::none(),
          py::arg("cache_memory") = py::none(), py::arg("budget") = py::none(),
          "Draws the picture brickvis render makes with the same options and returns it as a uint8 array "
          "(height, width, 4) of RGBA rows, top first.\n"
          "volume: a data Volume, drawn with its values and gradient as they are; a 3D array of values mapped "
          "as write maps them (through range when given) and given gradients; or what brickvis render takes as "
          "its argument, drawn as it draws it: a path (str or os.PathLike) of a data volume pair, or of an "
          "OME-Zarr store, or 'synthetic:EDGE[:SEED]', or a Store from open (drawn from the path it was opened "
          "at). A store, a synthetic volume and a pair too large to import whole are drawn through a cache of "
          "their bricks.\n"
          "selection: None; a rule as render's --select takes it ('threshold:LOW[:HIGH]', "
          "'box:X0,Y0,Z0,X1,Y1,Z1'); a selection Volume (as render's --selection imports a pair); or a 3D array of "
          "selection values. A volume given by its name or a Store takes a rule only.\n"
          "colormap, mode ('composite', 'mip', 'iso:LEVEL'), window and opacity ((low, high) or 'LOW:HIGH'): as "
          "render's --colormap, --mode, --window and --opacity.\n"
          "drags: strings as render's --drag takes them, applied in order; attach: (x, y) or (x, y, z) in "
          "normalised device coordinates, as render's --attach.\n"
          "overlays ('all', 'none'), scale_bar, axes and measure (two voxels ((x0, y0, z0), (x1, y1, z1)) or "
          "'X0,Y0,Z0:X1,Y1,Z1'): as render's --overlays, --scale-bar, --axes and --measure.\n"
          "clip: None, or a text or a sequence of texts as render's --clip takes them ('box:X0,Y0,Z0,X1,Y1,Z1', "
          "at most two 'plane:NX,NY,NZ,D').\n"
          "cache_memory (bytes, or a text such as '256M') and budget (seconds): as render's --cache-memory and "
          "--budget, for a volume drawn through the cache of its bricks.");
    defineStoreFunctions(m);
    m.def("save_png", &savePng, py::arg("image"), py::arg("path"),
          "Writes a uint8 (height, width, 4) RGBA or (height, width, 3) RGB array as a PNG picture; OSError when it "
          "cannot be written.");
}
