// Multi-page TIFF files (.tif, .tiff) through libtiff, page by page: every
// page must be shaped as the first. An ImageJ hyperstack's description
// tells its channels, slices and frames (pages in that order, channels
// fastest) and its spacing; other files store no distance between their
// pages: the spacing is 1, --scale sets another.

#include <memory>
#include <stdexcept>

#include "voxels/VolumeFormats.h"
#include "voxels/readers/DeclaredValues.h"
#include "voxels/readers/SliceStack.h"
#include "voxels/readers/TiffImages.h"

namespace {

// Opening checks the shape of every page before any pixel is decoded, then describes the volume
// and hands the still open file to a SliceStackReader through this adapter. Image i is page i. One
// stored shape serves every decode because openTiffFile has already refused files whose pages
// differ.
class TiffPages : public ImageSource {
public:
    TiffPages(std::unique_ptr<TiffFile> file, const TiffPage& shape) : file_(std::move(file)), shape_(shape) {}
    void decode(std::size_t image, unsigned char* pixels) override { file_->decode(image, shape_, pixels); }

private:
    std::unique_ptr<TiffFile> file_;
    TiffPage shape_;
};

}  // namespace

std::unique_ptr<VolumeReader> openTiffFile(const VolumeRequest& request, const VolumeFormat& format) {
    const std::string& path = request.path;
    auto tiff = std::make_unique<TiffFile>(std::make_shared<const CheckedFile>(path, "TIFF file"));
    const TiffPage first = tiff->page(0);
    // page(i) also throws for a page that cannot be decoded, so such a file fails here and not
    // midway through a conversion.
    for (std::size_t i = 1; i < tiff->pages(); ++i) {
        const TiffPage page = tiff->page(i);
        if (!(page == first))
            throw std::runtime_error("page " + std::to_string(i + 1) + " of " + path + " is " + page.text() +
                                     ", unlike its first page (" + first.text() + ")");
    }
    VolumeDescription d;
    d.format = format.name;
    d.type = d.storedType = first.type;
    // Without an ImageJ description each page counts as one slice.
    std::uint64_t sizes[3] = {first.width, first.height, tiff->pages()};
    d.channels = first.samples;
    if (const std::optional<ImageJStack> stack = tiff->imageJ()) {
        // For example, 2 channels, 5 slices and 3 frames need exactly 30 pages.
        if (stack->channels * stack->slices * stack->frames != tiff->pages())
            throw std::runtime_error("cannot read " + path + ": its ImageJ description declares " +
                                     std::to_string(stack->channels) + " channels, " + std::to_string(stack->slices) +
                                     " slices and " + std::to_string(stack->frames) + " frames, but it holds " +
                                     std::to_string(tiff->pages()) + " pages");
        // d.channels holds a single count, either samples within a page or pages per slice, so a
        // file using both is refused.
        if (stack->channels > 1 && first.samples > 1)
            throw std::runtime_error(path + " holds channels of " + std::to_string(first.samples) +
                                     " samples each; brickvis reads one kind of channel");
        // Depth becomes the slices of one time point: 5 in that example, not 30.
        sizes[2] = stack->slices;
        d.timePoints = std::uint32_t(stack->frames);
        // A stack of one channel keeps the samples count set above, so pages of 3 samples still
        // give 3 channels.
        if (stack->channels > 1) d.channels = std::uint32_t(stack->channels);
        double spacing[3] = {1, 1, stack->spacing};
        tiff->pixelSize(spacing[0], spacing[1]);
        describeSpacing(d, spacing);
        d.spacingUnit = stack->unit;
    }
    describeGrid(d, path, sizes);
    // first.samples goes separately because d.channels may count pages instead: two single-sample
    // channels give 2 there and 1 here.
    return std::make_unique<SliceStackReader>(d, first.samples, std::make_unique<TiffPages>(std::move(tiff), first));
}
