// OME-Zarr stores from Python through the store library: any box of any
// level read into a numpy array, and arrays of 3 to 5 dimensions written
// as stores with their pyramid, all or nothing.
#include "python/StoreModule.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/StoreOutputOptions.h"
#include "store/StoreError.h"
#include "store/StoreReader.h"
#include "store/StoreWriter.h"
#include "voxels/SettledStore.h"

namespace py = pybind11;

namespace {

using store::DataType;

// The codes carry no byte order, so they serve both as dtype strings in PyStore::dtype and as
// lookup keys in dataTypeOfNumpy. F64 leaves the switch by break, so each path ends in a return.
const char* numpyTypeOf(DataType type) {
    switch (type) {
        case DataType::U8: return "u1";
        case DataType::I8: return "i1";
        case DataType::U16: return "u2";
        case DataType::I16: return "i2";
        case DataType::U32: return "u4";
        case DataType::I32: return "i4";
        case DataType::U64: return "u8";
        case DataType::I64: return "i8";
        case DataType::F16: return "f2";
        case DataType::F32: return "f4";
        case DataType::F64: break;
    }
    return "f8";
}

// Joins numpy's kind letter and the item size in bytes, as 'u' and 2 into "u2", and looks for the
// type with that code. F16 is absent from the list: float16 can be read from a store but is
// refused for writing, as are bool ("b1") and complex dtypes. Byte order plays no part here, so
// the caller converts to native order first.
DataType dataTypeOfNumpy(const py::dtype& dtype) {
    const std::string name = std::string(1, dtype.kind()) + std::to_string(dtype.itemsize());
    for (const DataType type : {DataType::U8, DataType::I8, DataType::U16, DataType::I16, DataType::U32, DataType::I32,
                                DataType::U64, DataType::I64, DataType::F32, DataType::F64})
        if (name == numpyTypeOf(type)) return type;
    throw std::invalid_argument("array of dtype " + py::str(py::object(dtype)).cast<std::string>() +
                                ": stores hold integers of 8 to 64 bits, float32 or float64");
}

// The roles of a store's axes, in its order.
std::vector<std::size_t> rolesOf(const store::StoreDescription& d) {
    // A role's numeric value is the index into the shapes, scales and boxes of the store library,
    // while its position in this vector is the axis number Python sees. All conversion between the
    // two orders goes through this mapping.
    std::vector<std::size_t> roles;
    for (const store::ImageAxis& axis : d.axes) roles.push_back(static_cast<std::size_t>(axis.role));
    return roles;
}

// A store open for reading, its levels indexed in the store's own axis order.
class PyStore {
public:
    // Both initialisers resolve a relative path against the same working folder, so path_ names
    // the store the reader opened. A store that fails to open throws here, and no PyStore comes to
    // exist.
    explicit PyStore(const std::filesystem::path& path)
        : path_(std::filesystem::absolute(path).string()),
          reader_(std::make_shared<store::StoreReader>(openSettledStore(path.string()))) {}

    const store::StoreDescription& description() const { return reader_->description(); }

    // The store's absolute path: drawing it later still finds it after the
    // working folder changed.
    const std::string& path() const { return path_; }

    std::string axes() const {
        std::string names;
        for (const store::ImageAxis& axis : description().axes) names += axis.name.empty() ? "?" : axis.name;
        return names;
    }

    // The "=" asks for native byte order, which is how the buffer handed to the reader in read()
    // is laid out.
    py::dtype dtype() const { return py::dtype(std::string("=") + numpyTypeOf(description().type)); }

    std::size_t levelCount() const { return description().levels.size(); }

    std::vector<std::uint64_t> shape(std::size_t level) const { return inOrder(levelAt(level).shape); }

    // The unit of each axis, "" where the store names none.
    std::vector<std::string> units() const {
        std::vector<std::string> names;
        for (const store::ImageAxis& axis : description().axes) names.push_back(axis.unit);
        return names;
    }

    std::vector<double> scale(std::size_t level) const {
        std::vector<double> values;
        for (const std::size_t role : rolesOf(description())) values.push_back(levelAt(level).scale[role]);
        return values;
    }

    // The box of the level at `at` of size `extent` (store axis order),
    // reading only the chunks it touches.
    py::array read(std::size_t level, const std::vector<std::uint64_t>& at,
                   const std::vector<std::uint64_t>& extent) const {
        // Both at and extent must hold one entry per axis of the store; the lengths are not
        // checked here, and PyLevel builds them that way. levelAt refuses an unknown level before
        // anything is allocated.
        const std::vector<std::uint64_t> shape = inOrder(levelAt(level).shape);
        store::StoreBox box;
        const std::vector<std::size_t> roles = rolesOf(description());
        for (std::size_t i = 0; i < roles.size(); ++i) {
            // Compares with what is left after at instead of adding, since at + extent could wrap
            // around in unsigned arithmetic. The first test keeps the subtraction from going below
            // zero. On an axis of 100, at 90 takes an extent of 10 but not 11, and at 100 takes
            // only 0.
            if (at[i] > shape[i] || extent[i] > shape[i] - at[i])
                throw std::invalid_argument("the box lies outside level " + std::to_string(level));
            box.offset[roles[i]] = at[i];
            box.size[roles[i]] = extent[i];
        }
        py::array voxels(dtype(), std::vector<py::ssize_t>(extent.begin(), extent.end()));
        // An empty selection is a valid result with its shape kept, and the reader is not called
        // for it.
        if (voxels.size() == 0) return voxels;
        // The pointer is taken while the GIL is still held, because mutable_data inspects the
        // Python array. Inside the block below no Python object may be touched; other Python
        // threads run while chunks are read. If the read throws, leaving the block takes the GIL
        // back before the exception reaches pybind11.
        void* data = voxels.mutable_data();
        {
            py::gil_scoped_release released;
            reader_->read(level, box, data);
        }
        return voxels;
    }

private:
    const store::StoreLevel& levelAt(std::size_t level) const {
        if (level >= description().levels.size())
            throw std::invalid_argument("no level " + std::to_string(level) + ": the store has " +
                                        std::to_string(description().levels.size()));
        return description().levels[level];
    }

    std::vector<std::uint64_t> inOrder(const store::Extents& extents) const {
        std::vector<std::uint64_t> values;
        for (const std::size_t role : rolesOf(description())) values.push_back(extents[role]);
        return values;
    }

    std::string path_;
    std::shared_ptr<store::StoreReader> reader_;
};

// One level of a store as a lazy array: indexing reads the bounding box of
// what the index selects (only the chunks it touches), then numpy takes the
// steps and drops the axes given as integers.
class PyLevel {
public:
    // The shared pointer keeps the store open for as long as a level lives, even after Python has
    // dropped the Store itself.
    PyLevel(std::shared_ptr<const PyStore> store, std::size_t level) : store_(std::move(store)), level_(level) {}

    std::vector<std::uint64_t> shape() const { return store_->shape(level_); }
    py::dtype dtype() const { return store_->dtype(); }
    std::size_t ndim() const { return shape().size(); }
    std::vector<double> scale() const { return store_->scale(level_); }

    // Builds two things side by side: the box to read (at, size) in level coordinates, and the
    // index to apply to that box (local) in box coordinates. Each axis adds one entry to all
    // three, so they stay aligned.
    py::array getItem(const py::object& key) const {
        const std::vector<std::uint64_t> extents = shape();
        const std::vector<py::object> items = perAxis(key, extents.size());
        std::vector<std::uint64_t> at, size;
        py::list local;
        for (std::size_t i = 0; i < extents.size(); ++i) {
            const py::object& item = items[i];
            const auto length = static_cast<py::ssize_t>(extents[i]);
            if (py::isinstance<py::slice>(item)) {
                py::ssize_t start = 0, stop = 0, step = 0, count = 0;
                // compute clips the bounds to the axis as Python does and gives the number of
                // selected items. On failure, such as a step of 0, Python's error is already set
                // and is passed on as it is.
                if (!py::reinterpret_borrow<py::slice>(item).compute(length, &start, &stop, &step, &count))
                    throw py::error_already_set();
                // The box starts at the lowest selected index and ends at the highest. For 1:8:3
                // the items are 1, 4, 7: first 1, span 7. For 8:2:-2 they are 8, 6, 4: first is 8
                // + 2 * -2 = 4 and span is 2 * 2 + 1 = 5.
                const py::ssize_t first = count == 0 ? 0 : step > 0 ? start : start + (count - 1) * step;
                const py::ssize_t span = count == 0 ? 0 : (count - 1) * (step > 0 ? step : -step) + 1;
                at.push_back(std::uint64_t(first));
                size.push_back(std::uint64_t(span));
                // A backward step starts from the box's last item and needs None as its stop,
                // because -1 would mean the last item again. With 8:2:-2 the box holds 4 to 8, and
                // 4::-2 picks places 4, 2, 0, which are 8, 6, 4.
                local.append(step > 0 ? py::slice(0, span, step)
                                      : py::slice(py::int_(span - 1), py::none(), py::int_(step)));
            } else {
                // PyNumber_Index takes whatever acts as an integer, numpy integers included, and
                // raises TypeError for floats. It returns a new reference, hence the steal.
                const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
                if (!number) throw py::error_already_set();
                py::ssize_t index = number.cast<py::ssize_t>();
                // Checked before the shift below, so that the message shows the index as given. On
                // a length of 10, -1 becomes 9 and -10 becomes 0, while -11 and 10 throw.
                if (index < -length || index >= length)
                    throw py::index_error("index " + std::to_string(index) + " is out of bounds for axis " +
                                          std::to_string(i) + " of size " + std::to_string(length));
                if (index < 0) index += length;
                at.push_back(std::uint64_t(index));
                size.push_back(1);
                // The box is one voxel wide on this axis; indexing it with 0, not with a slice, is
                // what drops the axis from the result.
                local.append(0);
            }
        }
        const py::array box = store_->read(level_, at, size);
        // Steps and reversals give strided views of the box; this call copies them into contiguous
        // memory, and passes an already contiguous result through.
        return py::module_::import("numpy").attr("ascontiguousarray")(box[py::tuple(local)]);
    }

    py::array asArray(const py::object& dtype, const py::object& /*copy*/) const {
        const std::vector<std::uint64_t> extents = shape();
        // An offset of 0 on each axis with the full extents is the whole level, read in the
        // store's dtype. A requested dtype is applied afterwards by numpy, so both arrays exist
        // for a moment.
        py::array whole = store_->read(level_, std::vector<std::uint64_t>(extents.size(), 0), extents);
        return dtype.is_none() ? whole : py::array(whole.attr("astype")(dtype));
    }

private:
    // The index as one item per axis: a lone item becomes a tuple, and an
    // Ellipsis (or the axes left out at the end) becomes whole slices.
    static std::vector<py::object> perAxis(const py::object& key, std::size_t axes) {
        const py::tuple given = py::isinstance<py::tuple>(key) ? py::reinterpret_borrow<py::tuple>(key)
                                                               : py::make_tuple(key);
        std::vector<py::object> items;
        bool expanded = false;
        for (const py::handle item : given) {
            if (item.is(py::ellipsis())) {
                if (expanded) throw py::index_error("an index can only have a single ellipsis ('...')");
                expanded = true;
                // The ellipsis fills the axes that the other items leave over. With 5 axes, [0,
                // ..., 3] names 2, so 3 whole slices go in between. If the others already name all
                // the axes, it adds none.
                for (std::size_t named = given.size() - 1, i = named; i < axes; ++i) items.push_back(whole());
            } else if (item.is_none()) {
                throw py::index_error("levels take integers, slices and ... (no new axes)");
            } else {
                items.push_back(py::reinterpret_borrow<py::object>(item));
            }
        }
        // Tested after the ellipsis is expanded. Past this check and the padding below, there is
        // exactly one item per axis, which getItem relies on when it indexes items by axis.
        if (items.size() > axes)
            throw py::index_error("too many indices: the level has " + std::to_string(axes) + " axes");
        while (items.size() < axes) items.push_back(whole());
        return items;
    }

    static py::slice whole() { return py::slice(py::none(), py::none(), py::none()); }

    std::shared_ptr<const PyStore> store_;
    std::size_t level_;
};

// Three whole numbers from Python, (x, y, z), as z, y, x.
std::array<std::uint64_t, 3> countsFrom(const std::vector<std::uint64_t>& xyz, const char* what) {
    // The length test comes first because the return reads three entries. Zero is refused since
    // writeOmeZarr advances its z loop by the chunk depth, and a step of 0 would never end.
    if (xyz.size() != 3 || std::find(xyz.begin(), xyz.end(), 0) != xyz.end())
        throw std::invalid_argument(std::string(what) + " must be three whole numbers above 0 (x, y, z)");
    return {xyz[2], xyz[1], xyz[0]};
}

// Checks all arguments and converts the array while holding the GIL, then writes in slabs without
// it. The StoreWriter is created only after the checks, so a bad argument throws before the writer
// is given the path.
void writeOmeZarr(const std::filesystem::path& path, const py::array& values, const std::vector<double>& scale,
                  const std::vector<std::uint64_t>& chunks, const std::string& compression, const std::string& version,
                  const std::optional<std::vector<std::uint64_t>>& shards) {
    static const char* const kAxes[] = {"zyx", "czyx", "tczyx"};
    if (values.ndim() < 3 || values.ndim() > 5)
        throw std::invalid_argument("values must have 3 (z, y, x), 4 (c, z, y, x) or 5 (t, c, z, y, x) dimensions");
    const py::module_ numpy = py::module_::import("numpy");
    // The pointer arithmetic below needs C order and native byte order. A transposed, strided or
    // byte-swapped array is copied into that form; one that already has it is used without a copy.
    const py::array voxels =
        numpy.attr("ascontiguousarray")(values, py::arg("dtype") = values.dtype().attr("newbyteorder")("="));
    store::StoreImage image;
    image.axes = kAxes[voxels.ndim() - 3];
    image.type = dataTypeOfNumpy(voxels.dtype());
    // Shapes are aligned to the right in the five places t, c, z, y, x. Four dimensions (2, 10,
    // 20, 30) start at 5 - 4 = 1 and fill places 1 to 4; place 0 keeps the value StoreImage starts
    // with.
    for (py::ssize_t i = 0; i < voxels.ndim(); ++i) image.shape[std::size_t(5 - voxels.ndim() + i)] = voxels.shape(i);
    // NaN already fails s > 0, but infinity passes it, hence isfinite.
    if (scale.size() != 3 || !std::all_of(scale.begin(), scale.end(), [](double s) { return s > 0 && std::isfinite(s); }))
        throw std::invalid_argument("scale must be three positive finite numbers (x, y, z)");
    image.scale = {1, 1, scale[2], scale[1], scale[0]};
    store::StoreOptions options;
    options.zarrFormat = StoreOutputOptions::parseVersion(version);
    options.compression = StoreOutputOptions::parseCompression(compression);
    options.chunks = countsFrom(chunks, "chunks");
    // A chunk is no larger than the level: with the default 64 and 10 z layers, the chunk depth
    // becomes 10. Place 2 + i skips t and c.
    for (std::size_t i = 0; i < 3; ++i) options.chunks[i] = std::min<std::uint64_t>(options.chunks[i], image.shape[2 + i]);
    if (shards && options.zarrFormat == 2) throw std::invalid_argument("shards need version 0.5");
    // Shards are counted in chunks, not voxels, and exist only in Zarr format 3. For format 2
    // shardChunks stays as StoreOptions sets it.
    if (options.zarrFormat == 3) options.shardChunks = shards ? countsFrom(*shards, "shards") : std::array<std::uint64_t, 3>{4, 4, 4};
    const unsigned char* data = static_cast<const unsigned char*>(voxels.data());
    // Bytes in one z layer: 100 by 200 voxels of two bytes make 40,000.
    const std::uint64_t layer = image.shape[3] * image.shape[4] * std::uint64_t(voxels.itemsize());
    // Declared after the Python objects and before the writer on purpose. Locals are destroyed in
    // reverse, so the writer goes first, then the GIL is taken back, and only then are the numpy
    // references released. voxels stays alive throughout, which keeps data valid.
    py::gil_scoped_release released;
    store::StoreWriter writer(path.string(), image, options);
    for (std::uint64_t t = 0; t < image.shape[0]; ++t)
        for (std::uint64_t c = 0; c < image.shape[1]; ++c)
            for (std::uint64_t z = 0; z < image.shape[2]; z += options.chunks[0]) {
                // The last slab may be thinner: 150 layers with a chunk depth of 64 are written as
                // 64, 64 and 22.
                const std::uint64_t count = std::min(options.chunks[0], image.shape[2] - z);
                // The offset counts whole layers before the slab. With 2 channels of 10 layers, t
                // = 1, c = 1, z = 4 gives (1 * 2 + 1) * 10 + 4 = 34 layers.
                writer.write(t, c, z, count, data + ((t * image.shape[1] + c) * image.shape[2] + z) * layer);
            }
    // Comes after the last slab. An exception in the loop skips it, and the writer is then
    // destroyed unfinished.
    writer.finish();
}

}  // namespace

// The type is tested first, so an object of another kind, a StoreLevel included, gives nullopt and
// not a cast error.
std::optional<std::string> storePathOf(const py::handle& object) {
    if (!py::isinstance<PyStore>(object)) return std::nullopt;
    return object.cast<const PyStore&>().path();
}

void defineStoreFunctions(py::module_& m) {
    // Only StoreError is caught. Other exceptions leave the lambda and pybind11 hands them to its
    // other translators, which turn std::invalid_argument into ValueError.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const store::StoreError& error) {
            PyErr_SetString(PyExc_OSError, error.what());
        }
    });
    // Registered before Store, whose methods return levels, so that the signatures pybind11
    // generates for them show the Python name.
    py::class_<PyLevel>(m, "StoreLevel",
                        "One level of a store as a lazy array in the store's axis order: indexing with integers "
                        "(negative from the end), slices (with steps) and ... reads only the chunks the index "
                        "touches; np.asarray reads the whole level.")
        .def_property_readonly("shape", [](const PyLevel& l) { return py::tuple(py::cast(l.shape())); })
        .def_property_readonly("dtype", &PyLevel::dtype)
        .def_property_readonly("ndim", &PyLevel::ndim)
        .def_property_readonly("scale", &PyLevel::scale, "the physical size of a voxel, per axis")
        .def("__len__", [](const PyLevel& l) { return l.shape().front(); })
        .def("__getitem__", &PyLevel::getItem)
        .def("__array__", &PyLevel::asArray, py::arg("dtype") = py::none(), py::arg("copy") = py::none());
    // The shared_ptr holder lets the lambdas below receive the owning pointer and pass it on to
    // each PyLevel.
    py::class_<PyStore, std::shared_ptr<PyStore>>(
        m, "Store",
        "An OME-Zarr store open for reading (NGFF 0.4 or 0.5): its levels as lazy arrays, level 0 the finest. "
        "Shapes, scales and units are in the store's axis order (axes, e.g. 'zyx' or 'tczyx').")
        .def_property_readonly("axes", &PyStore::axes)
        .def_property_readonly("dtype", &PyStore::dtype)
        .def_property_readonly("units", &PyStore::units, "the unit of each axis, '' where the store names none")
        .def_property_readonly("levels",
                               [](const std::shared_ptr<PyStore>& s) {
                                   std::vector<PyLevel> levels;
                                   for (std::size_t i = 0; i < s->levelCount(); ++i) levels.emplace_back(s, i);
                                   return levels;
                               })
        .def("__len__", &PyStore::levelCount)
        .def("__getitem__",
             [](const std::shared_ptr<PyStore>& s, std::size_t level) {
                 // It has to be IndexError: the class defines no __iter__, so a Python loop over a
                 // store calls this with 0, 1, 2 and so on until that error ends it.
                 if (level >= s->levelCount()) throw py::index_error("no level " + std::to_string(level));
                 return PyLevel(s, level);
             })
        .def("scale", &PyStore::scale, py::arg("level") = 0, "the physical size of a voxel of the level, per axis");
    m.def("open", [](const std::filesystem::path& path) { return std::make_shared<PyStore>(path); }, py::arg("path"),
          "Opens an OME-Zarr store (a .ome.zarr folder, or a Zarr group of one image) as a Store whose levels read "
          "lazily; OSError when it is damaged or holds no image brickvis reads.");
    // The default compression and version are parsed like text from the caller. None for shards
    // arrives as an empty optional, which lets writeOmeZarr tell "not given" from a request that
    // version 0.4 must refuse.
    m.def("write_ome_zarr", &writeOmeZarr, py::arg("path"), py::arg("values"),
          py::arg("scale") = std::vector<double>{1, 1, 1}, py::arg("chunks") = std::vector<std::uint64_t>{64, 64, 64},
          py::arg("compression") = "blosc-zstd", py::arg("version") = "0.4", py::arg("shards") = py::none(),
          "Writes an array of integers (8 to 64 bits) or floats (32, 64 bits) shaped (z, y, x), (c, z, y, x) or "
          "(t, c, z, y, x) as an OME-Zarr store in its own dtype, with levels halving each axis by averaging until "
          "the coarsest fits in one chunk; a store already at path is replaced all or nothing.\n"
          "scale, chunks and shards (chunks per shard, version '0.5' only, default 4, 4, 4) are (x, y, z); "
          "compression: 'none', 'blosc-lz4', 'blosc-zstd', 'zstd' or 'gzip'; version: '0.4' or '0.5'.");
}
