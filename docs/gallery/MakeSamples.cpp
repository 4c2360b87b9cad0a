// Writes the two sample volumes the README's gallery is made from, in the
// formats such data usually comes in: a CT-like head in NRRD (12-bit values
// in 16 bits, Hounsfield units plus 1024) and a microscopy-like stack of
// fluorescent filaments as a multi-page TIFF. Both are made from a fixed seed,
// so every run writes the same bytes.
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkTIFFWriter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Grid {
    int width, height, depth;
    std::vector<float> values;
    Grid(int w, int h, int d, float fill) : width(w), height(h), depth(d), values(std::size_t(w) * h * d, fill) {}
    float& at(int x, int y, int z) { return values[(std::size_t(z) * height + y) * width + x]; }
};

// Distance-like measure of p from the centre of an ellipsoid with the given
// radii: below 1 inside, 1 on its surface.
double ellipsoid(double x, double y, double z, double cx, double cy, double cz, double rx, double ry, double rz) {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Hounsfield units of a head: air, skin and soft tissue, a skull that is
// thicker at the back, brain, two ventricles and the air of the sinuses.
double headUnits(double x, double y, double z) {
    const double outer = ellipsoid(x, y, z, 0, 0, 0, 0.78, 0.92, 0.86);
    if (outer > 1) return -1000;
    const double skullOuter = ellipsoid(x, y, z, 0, -0.01, 0.0, 0.74, 0.88, 0.82);
    const double thickness = 0.06 + 0.03 * std::max(0.0, -y);
    const double skullInner = ellipsoid(x, y, z, 0, -0.01, 0.0, 0.74 - thickness, 0.88 - thickness, 0.82 - thickness);
    if (skullOuter > 1) return 40;
    // The eye sockets in front and the opening for the spine below go
    // through the bone.
    for (double side : {-1.0, 1.0})
        if (ellipsoid(x, y, z, 0.3 * side, 0.8, 0.15, 0.17, 0.3, 0.15) < 1) return 20;
    if (ellipsoid(x, y, z, 0, -0.15, -0.85, 0.16, 0.2, 0.3) < 1) return 20;
    if (skullInner > 1) return 1100 + 500 * std::cos(9 * x) * std::cos(7 * z);
    const double sinus = ellipsoid(x, y, z, 0, 0.7, -0.3, 0.18, 0.1, 0.12);
    if (sinus < 1) return -900;
    for (double side : {-1.0, 1.0})
        if (ellipsoid(x, y, z, 0.12 * side, 0.05, 0.1, 0.07, 0.28, 0.12) < 1) return 5;
    const double greyMatter = ellipsoid(x, y, z, 0, -0.01, 0.0, 0.6, 0.74, 0.68);
    return greyMatter > 1 ? 40 : 28;
}

// Averages each voxel with its two neighbours along every axis, as a
// scanner's finite resolution blurs the edges between tissues.
void blur(Grid& grid) {
    const int sizes[3] = {grid.width, grid.height, grid.depth};
    for (int axis = 0; axis < 3; ++axis) {
        const Grid before = grid;
        auto at = [&](const Grid& g, int c[3]) {
            return g.values[(std::size_t(c[2]) * g.height + c[1]) * g.width + c[0]];
        };
        for (int z = 0; z < grid.depth; ++z)
            for (int y = 0; y < grid.height; ++y)
                for (int x = 0; x < grid.width; ++x) {
                    int c[3] = {x, y, z};
                    float sum = 0;
                    for (int step : {-1, 0, 1}) {
                        int n[3] = {x, y, z};
                        n[axis] = std::clamp(c[axis] + step, 0, sizes[axis] - 1);
                        sum += at(before, n);
                    }
                    grid.at(x, y, z) = sum / 3;
                }
    }
}

Grid ctHead(std::mt19937& random) {
    Grid grid(160, 180, 128, 0);
    for (int z = 0; z < grid.depth; ++z)
        for (int y = 0; y < grid.height; ++y)
            for (int x = 0; x < grid.width; ++x)
                grid.at(x, y, z) = float(headUnits(2.0 * (x + 0.5) / grid.width - 1,
                                                   2.0 * (y + 0.5) / grid.height - 1,
                                                   2.0 * (z + 0.5) / grid.depth - 1));
    blur(grid);
    blur(grid);
    std::normal_distribution<double> noise(0.0, 12.0);
    for (float& v : grid.values) v = float(std::clamp(v + noise(random) + 1024, 0.0, 4095.0));
    return grid;
}

// Adds a Gaussian spot of the given brightness and radius (in voxels).
void splat(Grid& grid, double px, double py, double pz, double brightness, double radius) {
    const int reach = int(std::ceil(2.5 * radius));
    for (int z = std::max(0, int(pz) - reach); z <= std::min(grid.depth - 1, int(pz) + reach); ++z)
        for (int y = std::max(0, int(py) - reach); y <= std::min(grid.height - 1, int(py) + reach); ++y)
            for (int x = std::max(0, int(px) - reach); x <= std::min(grid.width - 1, int(px) + reach); ++x) {
                const double d2 = (x - px) * (x - px) + (y - py) * (y - py) + (z - pz) * (z - pz);
                grid.at(x, y, z) += float(brightness * std::exp(-d2 / (2 * radius * radius)));
            }
}

// Cells with filaments that wander out of them, over a dim, noisy background.
Grid filaments(std::mt19937& random) {
    Grid grid(256, 256, 64, 0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int cell = 0; cell < 6; ++cell) {
        const double cx = 30 + 196 * unit(random), cy = 30 + 196 * unit(random), cz = 16 + 32 * unit(random);
        splat(grid, cx, cy, cz, 1800, 4.5);
        for (int branch = 0; branch < 5; ++branch) {
            double x = cx, y = cy, z = cz;
            double heading = 2 * M_PI * unit(random), climb = 0.3 * (unit(random) - 0.5);
            const double brightness = 500 + 700 * unit(random);
            for (int step = 0; step < 320; ++step) {
                heading += 0.12 * (unit(random) - 0.5);
                climb = std::clamp(climb + 0.05 * (unit(random) - 0.5), -0.35, 0.35);
                x += 0.6 * std::cos(heading);
                y += 0.6 * std::sin(heading);
                z += 0.6 * climb;
                if (x < 0 || y < 0 || z < 0 || x >= grid.width || y >= grid.height || z >= grid.depth) break;
                splat(grid, x, y, z, brightness * (1 - step / 400.0), 1.1);
            }
        }
    }
    std::normal_distribution<double> noise(0.0, 25.0);
    for (float& v : grid.values) v = float(std::clamp(v + 120 + noise(random), 0.0, 65535.0));
    return grid;
}

std::vector<std::uint16_t> asU16(const Grid& grid) {
    std::vector<std::uint16_t> out(grid.values.size());
    std::transform(grid.values.begin(), grid.values.end(), out.begin(),
                   [](float v) { return std::uint16_t(std::lround(v)); });
    return out;
}

bool writeNrrd(const std::string& path, const Grid& grid, const double spacing[3]) {
    std::ofstream out(path, std::ios::binary);
    out << "NRRD0004\n"
        << "type: unsigned short\n"
        << "dimension: 3\n"
        << "sizes: " << grid.width << " " << grid.height << " " << grid.depth << "\n"
        << "spacings: " << spacing[0] << " " << spacing[1] << " " << spacing[2] << "\n"
        << "units: \"mm\" \"mm\" \"mm\"\n"
        << "endian: little\n"
        << "encoding: raw\n\n";
    const std::vector<std::uint16_t> voxels = asU16(grid);
    out.write(reinterpret_cast<const char*>(voxels.data()), std::streamsize(voxels.size() * 2));
    return bool(out.flush());
}

bool writeTiffStack(const std::string& path, const Grid& grid, const double spacing[3]) {
    vtkNew<vtkImageData> image;
    image->SetDimensions(grid.width, grid.height, grid.depth);
    image->SetSpacing(spacing[0], spacing[1], spacing[2]);
    image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
    const std::vector<std::uint16_t> voxels = asU16(grid);
    std::copy(voxels.begin(), voxels.end(), static_cast<std::uint16_t*>(image->GetScalarPointer()));
    vtkNew<vtkTIFFWriter> writer;
    writer->SetInputData(image);
    writer->SetFileDimensionality(3);
    writer->SetFileName(path.c_str());
    writer->Write();
    return writer->GetErrorCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_gallery_samples FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    std::mt19937 random(20261223);
    const double headSpacing[3] = {1.1, 1.1, 1.5}, stackSpacing[3] = {0.2, 0.2, 0.5};
    const bool written = writeNrrd(folder + "/ct-head.nrrd", ctHead(random), headSpacing) &&
                         writeTiffStack(folder + "/filaments.tif", filaments(random), stackSpacing);
    if (!written) {
        std::cerr << "make_gallery_samples: cannot write the samples into " << folder << "\n";
        return 1;
    }
    std::cout << "wrote " << folder << "/ct-head.nrrd and " << folder << "/filaments.tif\n";
    return 0;
}
