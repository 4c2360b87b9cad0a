#include <fstream>
#include <iostream>

#include "brickfile/BrickFile.h"
#include "cli/Command.h"
#include "plugins/HostSession.h"
#include "xml/XmlReader.h"

using namespace brickvis;

namespace {

const char kUsage[] =
    "usage: brickvis info FILE\n"
    "\n"
    "Imports the brick file pair FILE through the importer plug-in that accepts\n"
    "it, then prints the values of its header and, from the imported volume, the\n"
    "occupied box in voxel coordinates and the smallest and largest value w:\n"
    "\n"
    "  Header: <header file>\n"
    "  Size: <width> x <height> x <depth>\n"
    "  Scale: <x> <y> <z>\n"
    "  Blocks: <records>\n"
    "  Occupied box: (<x>,<y>,<z>) - (<x>,<y>,<z>)   or   Occupied box: empty\n"
    "  Smallest w: <w>\n"
    "  Largest w: <w>\n"
    "\n"
    "Exits with 1 when the import fails.\n";

std::string point(const Vector& p) {
    using brickfile::formatFloat;
    return "(" + formatFloat(p.x) + "," + formatFloat(p.y) + "," + formatFloat(p.z) + ")";
}

void printHeader(const std::string& headerName) {
    std::ifstream in(headerName);
    XmlElement root;
    XmlReader(in).read(root);
    const brickfile::HeaderValues v = brickfile::readHeaderValues(root);
    std::cout << "Header: " << headerName << "\n"
              << "Size: " << v.width << " x " << v.height << " x " << v.depth << "\n"
              << "Scale: " << brickfile::formatFloat(v.scale.x) << " " << brickfile::formatFloat(v.scale.y) << " "
              << brickfile::formatFloat(v.scale.z) << "\n"
              << "Blocks: " << v.blocks << "\n";
}

void printVolume(const DataVolume& volume) {
    const BoundingBox box = volume.occupiedBox();
    std::cout << "Occupied box: " << (box.isEmpty() ? "empty" : point(box.min) + " - " + point(box.max)) << "\n";
    const auto& root = volume.octree().root();
    std::cout << "Smallest w: " << brickfile::formatFloat(root.minimum.w) << "\n"
              << "Largest w: " << brickfile::formatFloat(root.maximum.w) << "\n";
}

int runInfo(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string& file = args[0];
    HostSession session;
    Importer* importer = session.importerFor(file);
    if (!importer) {
        std::cerr << "brickvis info: no importer accepts " << file << "\n";
        return 2;
    }
    session.importVolume(*importer, file);
    printHeader(brickfile::headerFileName(file));
    printVolume(session.environment().currentDataVolume());
    return 0;
}

const CommandRegistration registration({"info", "import a brick file pair and print its header and content",
                                        kUsage, runInfo});

}  // namespace
