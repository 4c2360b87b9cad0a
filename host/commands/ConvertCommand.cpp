#include <iostream>
#include <stdexcept>

#include "brickfile/BrickFile.h"
#include "cli/Arguments.h"
#include "cli/Command.h"
#include "plugins/HostSession.h"
#include "volumes/VoxelField.h"

using namespace brickvis;

namespace {

const char kUsage[] =
    "usage: brickvis convert RAW --size WxHxD --type u8|u16|f32 [--scale X,Y,Z] OUT.datavolume.brk\n"
    "\n"
    "Turns a raw voxel file (W*H*D voxels, x fastest, then y, then z, little-endian)\n"
    "into a data volume: each cell holds the unit gradient in x, y, z and the value\n"
    "in w (u8 and u16 scaled to 0..1, f32 as it is). The volume is written through\n"
    "the data volume exporter as OUT.datavolume.brk with its header OUT.datavolume.xml;\n"
    "bricks without any non-empty cell are not stored.\n"
    "\n"
    "  --size WxHxD   voxel counts along x, y and z\n"
    "  --type T       voxel type: u8, u16 or f32\n"
    "  --scale X,Y,Z  voxel spacing (default 1,1,1)\n";

int runConvert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::vector<std::uint32_t> size;
    std::string type;
    Vector scale(1, 1, 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size") {
            size = parseSize("--size", optionValue(args, i), 3);
        } else if (args[i] == "--type") {
            type = optionValue(args, i);
        } else if (args[i] == "--scale") {
            scale = parseVector("--scale", optionValue(args, i));
        } else if (args[i].rfind("-", 0) == 0) {
            throw std::invalid_argument("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2 || size.empty() || type.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (!brickfile::hasSuffixIgnoringCase(files[1], "datavolume.brk"))
        throw std::invalid_argument("convert writes data volumes only: the output must end in datavolume.brk, not " +
                                    files[1]);
    const VoxelType voxelType = parseVoxelType(type);
    const ScalarField field = readRawVolume(files[0], size[0], size[1], size[2], voxelType);
    HostSession session;
    loadField(session.environment(), field, scale);
    session.exportVolume(files[1]);
    std::cout << "wrote " << files[1] << " and " << brickfile::headerFileName(files[1]) << "\n";
    return 0;
}

const CommandRegistration registration({"convert", "turn a raw voxel file into a data volume brick file pair",
                                        kUsage, runConvert});

}  // namespace
