/*
 * Parses the built plug-in libraries as ELF files and checks, without loading them, which symbols
 * they export and which shared libraries they need. readDynamicInterface walks the section headers
 * and fills both sets, fetching structures and names through helpers that throw when an offset
 * lies outside the file. Both tests take their libraries from the plug-in folder itself, so a
 * stray library there is examined as well.
 */
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestHost.h"

namespace {

// What the dynamic linker sees of a 64-bit shared library: the symbols it
// defines for others and the libraries it needs.
struct DynamicInterface {
    std::set<std::string> definedSymbols;
    std::set<std::string> neededLibraries;
};

// Copies the bytes out because an offset in the file need not be aligned for T, which has to be
// trivially copyable.
template <typename T>
T readAt(const std::vector<char>& file, std::size_t offset) {
    T value;
    if (offset + sizeof(T) > file.size()) throw std::runtime_error("truncated ELF file");
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// The index counts bytes from the start of the string table. strnlen stops at the end of the file
// if the terminator is missing.
std::string stringAt(const std::vector<char>& file, const Elf64_Shdr& table, std::size_t index) {
    const std::size_t offset = table.sh_offset + index;
    if (offset >= file.size()) throw std::runtime_error("string outside the file");
    return std::string(file.data() + offset, strnlen(file.data() + offset, file.size() - offset));
}

DynamicInterface readDynamicInterface(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened leaves this empty, and readAt then throws.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto header = readAt<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections;
    for (int i = 0; i < header.e_shnum; ++i)
        sections.push_back(readAt<Elf64_Shdr>(file, header.e_shoff + std::size_t(i) * header.e_shentsize));

    DynamicInterface result;
    for (const Elf64_Shdr& section : sections) {
        // For both section types handled below, sh_link is the index of the section's string
        // table; at() throws if there is no such section.
        const Elf64_Shdr& strings = sections.at(section.sh_link);
        if (section.sh_type == SHT_DYNSYM) {
            // Starts at the second entry, since the first one in a symbol table is the reserved
            // null symbol.
            for (std::size_t at = section.sh_entsize; at < section.sh_size; at += section.sh_entsize) {
                const auto symbol = readAt<Elf64_Sym>(file, section.sh_offset + at);
                const int binding = ELF64_ST_BIND(symbol.st_info);
                // Undefined symbols are imports and local ones can't be linked to from outside, so
                // neither counts as an export.
                if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
                    result.definedSymbols.insert(stringAt(file, strings, symbol.st_name));
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            for (std::size_t at = 0; at < section.sh_size; at += section.sh_entsize) {
                const auto entry = readAt<Elf64_Dyn>(file, section.sh_offset + at);
                // DT_NULL ends the list, though the section may have further unused entries.
                if (entry.d_tag == DT_NULL) break;
                if (entry.d_tag == DT_NEEDED) result.neededLibraries.insert(stringAt(file, strings, entry.d_un.d_val));
            }
        }
    }
    return result;
}

std::string pluginPath(const std::string& deliverable) {
    return defaultPluginFolder() + "/" + deliverable + ".so";
}

// Compares only the start of each name, so a version number after .so makes no difference. rfind
// with position 0 can match nowhere but at the start.
bool needsLibraryStartingWith(const DynamicInterface& library, std::initializer_list<std::string> prefixes) {
    for (const std::string& needed : library.neededLibraries)
        for (const std::string& prefix : prefixes)
            if (needed.rfind(prefix, 0) == 0) return true;
    return false;
}

// The libraries the build put in the plug-in folder, by deliverable name.
std::set<std::string> librariesInPluginFolder() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(defaultPluginFolder()))
        if (entry.path().extension() == ".so") names.insert(entry.path().stem().string());
    return names;
}

// Every library in the folder is one of the seven plug-ins, and each exports
// exactly the five functions.
TEST(PluginSymbols, EachLibraryExportsExactlyTheFiveFunctions) {
    const std::set<std::string> seven = {"arrow_renderer",           "brick_data_exporter",
                                         "brick_data_importer",      "brick_selection_exporter",
                                         "brick_selection_importer", "data_trackball_interactor",
                                         "selection_trackball_interactor"};
    const std::set<std::string> five = {"CreateInstance", "GetDescription", "GetIcon", "GetName", "GetType"};
    const std::set<std::string> libraries = librariesInPluginFolder();
    // Not fatal, so the exports are still checked for whatever libraries the folder holds.
    EXPECT_EQ(libraries, seven);
    for (const std::string& deliverable : libraries) {
        SCOPED_TRACE(deliverable);
        EXPECT_EQ(readDynamicInterface(pluginPath(deliverable)).definedSymbols, five);
    }
}

// GLEW must be the process's one shared copy that the host initialises.
TEST(PluginSymbols, OpenGlPluginsNeedSharedGlAndGlew) {
    const std::set<std::string> drawing = {"data_trackball_interactor", "selection_trackball_interactor",
                                           "arrow_renderer"};
    const std::set<std::string> libraries = librariesInPluginFolder();
    for (const std::string& deliverable : libraries) {
        SCOPED_TRACE(deliverable);
        const DynamicInterface library = readDynamicInterface(pluginPath(deliverable));
        const bool draws = drawing.count(deliverable) != 0;
        // Checked both ways: a drawing plug-in with GLEW linked in statically fails, and so does
        // any other plug-in that needs the GLEW library.
        EXPECT_EQ(needsLibraryStartingWith(library, {"libGLEW.so"}), draws);
        // libGL itself, or its vendor-neutral dispatch library.
        EXPECT_EQ(needsLibraryStartingWith(library, {"libGL.so", "libOpenGL.so"}), draws);
        // The bare names serve as prefixes, so a dependency on another plug-in's file, such as
        // arrow_renderer.so, is caught.
        for (const std::string& other : libraries) EXPECT_FALSE(needsLibraryStartingWith(library, {other}));
    }
}

}  // namespace
