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
    std::vector<std::size_t> roles;
    for (const store::ImageAxis& axis : d.axes) roles.push_back(static_cast<std::size_t>(axis.role));
    return roles;
}

// A store open for reading, its levels indexed in the store's own axis order.
class PyStore {
public:
    explicit PyStore(const std::filesystem::path& path)
        : reader_(std::make_shared<store::StoreReader>(openSettledStore(path.string()))) {}

    const store::StoreDescription& description() const { return reader_->description(); }

    std::string axes() const {
        std::string names;
        for (const store::ImageAxis& axis : description().axes) names += axis.name.empty() ? "?" : axis.name;
        return names;
    }

    py::dtype dtype() const { return py::dtype(std::string("=") + numpyTypeOf(description().type)); }

    // Per level, its shape in the store's axis order.
    std::vector<std::vector<std::uint64_t>> levels() const {
        std::vector<std::vector<std::uint64_t>> shapes;
        for (const store::StoreLevel& level : description().levels) shapes.push_back(inOrder(level.shape));
        return shapes;
    }

    std::vector<double> scale(std::size_t level) const {
        std::vector<double> values;
        for (const std::size_t role : rolesOf(description())) values.push_back(levelAt(level).scale[role]);
        return values;
    }

    py::array read(std::size_t level, const std::optional<std::vector<std::uint64_t>>& offset,
                   const std::optional<std::vector<std::uint64_t>>& size) const {
        const std::vector<std::uint64_t> shape = inOrder(levelAt(level).shape);
        const std::vector<std::uint64_t> at = offset.value_or(std::vector<std::uint64_t>(shape.size(), 0));
        std::vector<std::uint64_t> extent = size.value_or(std::vector<std::uint64_t>());
        if (!size)
            for (std::size_t i = 0; i < shape.size() && i < at.size(); ++i)
                extent.push_back(shape[i] - std::min(at[i], shape[i]));
        if (at.size() != shape.size() || extent.size() != shape.size())
            throw std::invalid_argument("offset and size need " + std::to_string(shape.size()) +
                                        " numbers, one per axis (" + axes() + ")");
        store::StoreBox box;
        const std::vector<std::size_t> roles = rolesOf(description());
        for (std::size_t i = 0; i < roles.size(); ++i) {
            if (at[i] > shape[i] || extent[i] > shape[i] - at[i])
                throw std::invalid_argument("the box lies outside level " + std::to_string(level));
            box.offset[roles[i]] = at[i];
            box.size[roles[i]] = extent[i];
        }
        py::array voxels(dtype(), std::vector<py::ssize_t>(extent.begin(), extent.end()));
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

    std::shared_ptr<store::StoreReader> reader_;
};

// Three whole numbers from Python, (x, y, z), as z, y, x.
std::array<std::uint64_t, 3> countsFrom(const std::vector<std::uint64_t>& xyz, const char* what) {
    if (xyz.size() != 3 || std::find(xyz.begin(), xyz.end(), 0) != xyz.end())
        throw std::invalid_argument(std::string(what) + " must be three whole numbers above 0 (x, y, z)");
    return {xyz[2], xyz[1], xyz[0]};
}

void writeOmeZarr(const std::filesystem::path& path, const py::array& values, const std::vector<double>& scale,
                  const std::vector<std::uint64_t>& chunks, const std::string& compression, const std::string& version,
                  const std::optional<std::vector<std::uint64_t>>& shards) {
    static const char* const kAxes[] = {"zyx", "czyx", "tczyx"};
    if (values.ndim() < 3 || values.ndim() > 5)
        throw std::invalid_argument("values must have 3 (z, y, x), 4 (c, z, y, x) or 5 (t, c, z, y, x) dimensions");
    const py::module_ numpy = py::module_::import("numpy");
    const py::array voxels =
        numpy.attr("ascontiguousarray")(values, py::arg("dtype") = values.dtype().attr("newbyteorder")("="));
    store::StoreImage image;
    image.axes = kAxes[voxels.ndim() - 3];
    image.type = dataTypeOfNumpy(voxels.dtype());
    for (py::ssize_t i = 0; i < voxels.ndim(); ++i) image.shape[std::size_t(5 - voxels.ndim() + i)] = voxels.shape(i);
    if (scale.size() != 3 || !std::all_of(scale.begin(), scale.end(), [](double s) { return s > 0 && std::isfinite(s); }))
        throw std::invalid_argument("scale must be three positive finite numbers (x, y, z)");
    image.scale = {1, 1, scale[2], scale[1], scale[0]};
    store::StoreOptions options;
    options.zarrFormat = StoreOutputOptions::parseVersion(version);
    options.compression = StoreOutputOptions::parseCompression(compression);
    options.chunks = countsFrom(chunks, "chunks");
    for (std::size_t i = 0; i < 3; ++i) options.chunks[i] = std::min<std::uint64_t>(options.chunks[i], image.shape[2 + i]);
    if (shards && options.zarrFormat == 2) throw std::invalid_argument("shards need version 0.5");
    if (options.zarrFormat == 3) options.shardChunks = shards ? countsFrom(*shards, "shards") : std::array<std::uint64_t, 3>{4, 4, 4};
    const unsigned char* data = static_cast<const unsigned char*>(voxels.data());
    const std::uint64_t layer = image.shape[3] * image.shape[4] * std::uint64_t(voxels.itemsize());
    py::gil_scoped_release released;
    store::StoreWriter writer(path.string(), image, options);
    for (std::uint64_t t = 0; t < image.shape[0]; ++t)
        for (std::uint64_t c = 0; c < image.shape[1]; ++c)
            for (std::uint64_t z = 0; z < image.shape[2]; z += options.chunks[0]) {
                const std::uint64_t count = std::min(options.chunks[0], image.shape[2] - z);
                writer.write(t, c, z, count, data + ((t * image.shape[1] + c) * image.shape[2] + z) * layer);
            }
    writer.finish();
}

}  // namespace

void defineStoreFunctions(py::module_& m) {
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const store::StoreError& error) {
            PyErr_SetString(PyExc_OSError, error.what());
        }
    });
    py::class_<PyStore>(m, "Store",
                        "An OME-Zarr store open for reading (NGFF 0.4 or 0.5). Shapes, scales, offsets and sizes are "
                        "in the store's axis order (axes, e.g. 'zyx' or 'tczyx'); level 0 is the finest.")
        .def_property_readonly("axes", &PyStore::axes)
        .def_property_readonly("dtype", &PyStore::dtype)
        .def_property_readonly("levels", &PyStore::levels, "the shape of each level")
        .def_property_readonly("shape", [](const PyStore& s) { return s.levels().front(); })
        .def("scale", &PyStore::scale, py::arg("level") = 0, "the physical size of a voxel of the level, per axis")
        .def("read", &PyStore::read, py::arg("level") = 0, py::arg("offset") = py::none(),
             py::arg("size") = py::none(),
             "Reads the box of the level from offset (default the origin) of size (default to the end) as a numpy "
             "array, reading only the chunks it touches.");
    m.def("open_store", [](const std::filesystem::path& path) { return PyStore(path); }, py::arg("path"),
          "Opens an OME-Zarr store (a .ome.zarr folder, or a Zarr group of one image) as a Store; OSError when it "
          "is damaged or holds no image brickvis reads.");
    m.def("write_ome_zarr", &writeOmeZarr, py::arg("path"), py::arg("values"),
          py::arg("scale") = std::vector<double>{1, 1, 1}, py::arg("chunks") = std::vector<std::uint64_t>{64, 64, 64},
          py::arg("compression") = "blosc-lz4", py::arg("version") = "0.4", py::arg("shards") = py::none(),
          "Writes an array of integers (8 to 64 bits) or floats (32, 64 bits) shaped (z, y, x), (c, z, y, x) or "
          "(t, c, z, y, x) as an OME-Zarr store in its own dtype, with levels halving each axis by averaging until "
          "the coarsest fits in one chunk; a store already at path is replaced all or nothing.\n"
          "scale, chunks and shards (chunks per shard, version '0.5' only, default 4, 4, 4) are (x, y, z); "
          "compression: 'none', 'blosc-lz4', 'blosc-zstd', 'zstd' or 'gzip'; version: '0.4' or '0.5'.");
}
