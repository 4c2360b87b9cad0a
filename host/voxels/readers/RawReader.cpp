// Headerless raw files: width x height x depth voxels after an offset, in
// either byte order, read where they lie, from any thread.

#include <memory>
#include <stdexcept>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/StoredElements.h"

// With no header to consult, the request's layout is the only description of the file, and it must
// be present. The file's exact length is what the layout is tested against.
std::unique_ptr<VolumeReader> openRawFile(const VolumeRequest& request, const VolumeFormat& format) {
    const RawLayout& layout = *request.raw;
    VolumeDescription d;
    d.format = format.name;
    d.width = layout.width;
    d.height = layout.height;
    d.depth = layout.depth;
    d.type = d.storedType = layout.type;
    std::uint64_t bytes = 0, expected = 0;
    // Overflow is caught here, as a wrapped product could match a small file's length by chance.
    if (__builtin_mul_overflow(d.layerVoxels(), std::uint64_t(layout.depth) * voxelBytes(layout.type), &bytes))
        throw std::runtime_error(d.voxelsText() + " take more than 2^64 bytes, more than any file can hold");
    if (__builtin_add_overflow(bytes, layout.offset, &expected))
        throw std::runtime_error("an offset of " + std::to_string(layout.offset) + " bytes and " + d.voxelsText() +
                                 " take more than 2^64 bytes, more than any file can hold");
    auto file = std::make_shared<const CheckedFile>(request.path, "raw voxel file");
    // Shorter and longer files are both refused. A layout of 100 x 100 x 50 u16 voxels after 512
    // bytes needs exactly 1000000 + 512 = 1000512 bytes.
    if (file->length() != expected)
        throw std::runtime_error(request.path + " is " + std::to_string(file->length()) + " bytes long, but " +
                                 (layout.offset > 0 ? "an offset of " + std::to_string(layout.offset) + " bytes and " : "") +
                                 d.voxelsText() + " take " + std::to_string(expected) + " bytes");
    ElementLayout elements;
    elements.voxels = d.voxels();
    return std::make_unique<StoredVolumeReader>(d, elements,
                                                fileElements(std::move(file), layout.offset, layout.type, layout.bigEndian));
}
