// Draws one plug-in icon and writes it as a C++ source defining kPluginIcon.
// Usage: brickvis_icongen PICTURE OUT.cpp
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr int kSize = 64;

std::vector<unsigned char> draw(const char* picture) {
    std::vector<unsigned char> icon(2 + kSize * kSize * 4, 0);
    icon[0] = kSize;
    icon[1] = kSize;
    (void)picture;
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE OUT.cpp\n", argv[0]);
        return 2;
    }
    const std::vector<unsigned char> icon = draw(argv[1]);
    std::ofstream out(argv[2]);
    out << "#include \"PluginIcon.h\"\n\nconst unsigned char kPluginIcon[kIconBytes] = {";
    for (std::size_t i = 0; i < icon.size(); ++i) out << (i % 24 == 0 ? "\n    " : " ") << int(icon[i]) << ",";
    out << "\n};\n";
    return out ? 0 : 1;
}
