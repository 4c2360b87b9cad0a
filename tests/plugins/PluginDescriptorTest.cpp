/*
 * Checks each plug-in library listed in one table of expected strings, first through its raw
 * exported functions and then through the test host's loader. The parameterized tests run once per
 * table row and cover the strings and the icon's pixels. The plain tests compare icons between
 * libraries, create instances through their base classes, and read the instances' run-time type
 * information to confirm class name and direct base. A new plug-in therefore needs a row here, and
 * the hand-written lists in the plain tests extended where it belongs in them.
 */
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "TestHost.h"

namespace {

struct Descriptor {
    // File name of the library without folder or ".so"; it also serves as the test name suffix and
    // as the key of the icon map, so it must be unique.
    const char* deliverable;
    // Compared with GetType's result and also with the demangled name of the instance's direct
    // base class.
    const char* type;
    // Compared with GetName's result and also with the demangled name of the instance's own class.
    const char* name;
    const char* description;
};

const Descriptor kDescriptors[] = {
    {"brick_data_importer", "Importer", "ImporterDataVolumeBrk", "BRK Data Volume Importer (*.datavolume.brk)"},
    {"brick_data_exporter", "Exporter", "ExporterDataVolumeBrk", "BRK Data Volume Exporter (*.datavolume.brk)"},
    {"brick_selection_exporter", "Exporter", "ExporterSelectionVolumeBrk",
     "BRK Selection Volume Exporter (*.selectionvolume.brk)"},
    {"brick_selection_importer", "Importer", "ImporterSelectionVolumeBrk",
     "BRK Selection Volume Importer (*.selectionvolume.brk)"},
    {"data_trackball_interactor", "Interactor", "InteractorDataTrackball", "Interactor DataTrackball Version 1.0"},
    {"selection_trackball_interactor", "Interactor", "InteractorSelectionTrackball",
     "Interactor SelectionTrackball Version 1.0"},
    {"arrow_renderer", "Renderer", "RendererArrow", "Renderer Arrow Version 1.0"},
};

// The raw exports of a library, looked up the way a host would.
class RawExports {
public:
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
    // not at a later call. RTLD_LOCAL keeps the exports, which have the same names in every
    // plug-in, out of the global lookup.
    explicit RawExports(const std::string& deliverable)
        : handle_(dlopen((defaultPluginFolder() + "/" + deliverable + ".so").c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) ADD_FAILURE() << dlerror();
    }
    ~RawExports() {
        if (handle_) dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    RawExports(const RawExports&) = delete;
    RawExports& operator=(const RawExports&) = delete;

    // F is the full function pointer type and is not checked against the export; a name the
    // library lacks gives null, which callers assert on before calling.
    template <typename F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

// GoogleTest finds this by argument-dependent lookup and shows the library's name for a parameter
// instead of its raw bytes.
void PrintTo(const Descriptor& d, std::ostream* out) { *out << d.deliverable; }

class PluginDescriptor : public testing::TestWithParam<Descriptor> {};

TEST_P(PluginDescriptor, StringsAreByteExactAndConstant) {
    const Descriptor& d = GetParam();
    const RawExports exports(d.deliverable);
    const struct {
        const char* function;
        const char* expected;
    } strings[] = {{"GetType", d.type}, {"GetName", d.name}, {"GetDescription", d.description}};
    for (const auto& s : strings) {
        SCOPED_TRACE(s.function);
        const auto get = exports.get<const char* (*)()>(s.function);
        ASSERT_NE(get, nullptr);
        const char* first = get();
        EXPECT_STREQ(first, s.expected);
        // Compares addresses, not text: a second call has to return the same pointer, not an equal
        // string built anew.
        EXPECT_EQ(get(), first);
    }
    const auto icon = exports.get<brickvis::GetIconFunction>("GetIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon(), icon());
}

// 64 x 64 header, then a real picture: transparent corners, opaque and
// anti-aliased (partly transparent) pixels. Reading all 2 + 16384 bytes also
// lets AddressSanitizer check the block is that long.
TEST_P(PluginDescriptor, IconIsA64By64RgbaPicture) {
    const auto library = loadPlugin(GetParam().deliverable);
    const unsigned char* icon = library->icon();
    ASSERT_EQ(icon[0], 64);
    ASSERT_EQ(icon[1], 64);
    const std::vector<unsigned char> bytes(icon, icon + brickvis::kIconBytes);
    int opaque = 0, partial = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        // Pixels follow the two size bytes, four bytes each with alpha last: pixel 0 has its alpha
        // at index 5, pixel 4095 at 16385.
        const unsigned char alpha = bytes[2 + i * 4 + 3];
        opaque += alpha == 255;
        partial += alpha > 0 && alpha < 255;
    }
    // The division is integral, 4096 / 20 = 204, so at least 205 opaque pixels are needed.
    EXPECT_GT(opaque, 64 * 64 / 20);
    EXPECT_GT(partial, 64);
    const auto alphaAt = [&](int x, int y) { return bytes[2 + (y * 64 + x) * 4 + 3]; };
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(63, 63), 0);
}

// The suffix may hold only letters, digits and underscores, which the library names satisfy.
INSTANTIATE_TEST_SUITE_P(AllPlugins, PluginDescriptor, testing::ValuesIn(kDescriptors),
                         [](const testing::TestParamInfo<Descriptor>& info) { return std::string(info.param.deliverable); });

// The exporters share one picture; every other plug-in has its own.
TEST(PluginIcons, ExportersShareTheirPictureAndOthersDiffer) {
    std::map<std::string, std::vector<unsigned char>> icons;
    std::vector<std::unique_ptr<PluginLibrary>> libraries;
    for (const Descriptor& d : kDescriptors) {
        libraries.push_back(loadPlugin(d.deliverable));
        const unsigned char* icon = libraries.back()->icon();
        // Copies the bytes, so the comparisons below are of picture content and not of addresses
        // in different libraries.
        icons[d.deliverable].assign(icon, icon + brickvis::kIconBytes);
    }
    EXPECT_EQ(icons["brick_data_exporter"], icons["brick_selection_exporter"]);
    // Leaves out brick_selection_exporter, whose picture equals that of brick_data_exporter.
    const char* distinct[] = {"brick_data_importer", "brick_selection_importer", "brick_data_exporter",
                              "data_trackball_interactor", "selection_trackball_interactor", "arrow_renderer"};
    // The strcmp condition takes each unordered pair once and skips a name paired with itself: 6
    // names give 15 comparisons.
    for (const char* a : distinct)
        for (const char* b : distinct)
            if (std::strcmp(a, b) < 0) {
                EXPECT_NE(icons[a], icons[b]) << a << " and " << b;
            }
}

// Instances are made by the library and destroyed through the base class's
// virtual destructor (AddressSanitizer checks the deallocation matches).
TEST(PluginInstances, CreatedAndDestroyedThroughTheirBaseClass) {
    TestEnvironment env;
    for (const char* deliverable : {"brick_data_importer", "brick_selection_importer"}) {
        SCOPED_TRACE(deliverable);
        const auto importer = loadPlugin(deliverable);
        // Both instances are alive at once, so equal addresses would mean the library handed out
        // one shared object.
        auto first = importer->create<Importer>(env);
        auto second = importer->create<Importer>(env);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->GetProgress(), 0.0f);
        EXPECT_EQ(second->GetProgress(), 0.0f);
    }
    for (const char* deliverable : {"brick_data_exporter", "brick_selection_exporter"}) {
        SCOPED_TRACE(deliverable);
        const auto exporter = loadPlugin(deliverable);
        EXPECT_EQ(exporter->create<Exporter>(env)->GetProgress(), 0.0f);
    }
    for (const char* deliverable : {"data_trackball_interactor", "selection_trackball_interactor"}) {
        SCOPED_TRACE(deliverable);
        const auto interactor = loadPlugin(deliverable);
        EXPECT_NE(interactor->create<Interactor>(env), nullptr);
    }
    const auto renderer = loadPlugin("arrow_renderer");
    EXPECT_NE(renderer->create<Renderer>(env), nullptr);
}

std::string demangled(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. On failure
    // it returns null and the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 ? name.get() : type.name();
}

// The class of an instance as the host sees it through its base class, and
// the classes it derives from directly.
struct InstanceClass {
    std::string name;
    std::vector<std::string> directBases;
};

std::vector<std::string> directBasesOf(const std::type_info& type) {
    // The Itanium C++ ABI uses this type for a class with a single, public, non-virtual base.
    // Other classes with bases, such as those with two or with a virtual one, take the branch
    // below, and a class without bases gives an empty list.
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&type))
        return {demangled(*single->__base_type)};
    std::vector<std::string> bases;
    if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&type))
        for (unsigned i = 0; i < multiple->__base_count; ++i)
            bases.push_back(demangled(*multiple->__base_info[i].__base_type));
    return bases;
}

template <typename Kind>
InstanceClass instanceClass(const std::string& deliverable, Environment& env) {
    // Declared before the instance so that it is destroyed after it: the instance's destructor is
    // code in the library. The result holds string copies, since the type information belongs to
    // the library too.
    const auto library = loadPlugin(deliverable);
    const auto instance = library->create<Kind>(env);
    // Dereferencing makes typeid give the run-time class, not Kind.
    return {demangled(typeid(*instance)), directBasesOf(typeid(*instance))};
}

// The runtime class of each instance is the class GetName names, and it
// derives directly and only from the base class of its kind.
TEST(PluginInstances, AreOfTheClassTheirNameGivesDerivedOnlyFromTheirKind) {
    TestEnvironment env;
    for (const Descriptor& d : kDescriptors) {
        SCOPED_TRACE(d.deliverable);
        const std::string type = d.type;
        // Any type other than the three compared is created as a Renderer, so a new kind of
        // plug-in needs its own branch here.
        const InstanceClass actual = type == "Importer"     ? instanceClass<Importer>(d.deliverable, env)
                                     : type == "Exporter"   ? instanceClass<Exporter>(d.deliverable, env)
                                     : type == "Interactor" ? instanceClass<Interactor>(d.deliverable, env)
                                                            : instanceClass<Renderer>(d.deliverable, env);
        EXPECT_EQ(actual.name, d.name);
        // Comparing the whole list rejects an additional base as well as a wrong one, and an
        // intermediate class between the plug-in and its kind.
        EXPECT_EQ(actual.directBases, std::vector<std::string>{type});
    }
}

}  // namespace
