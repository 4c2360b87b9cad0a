#pragma once

#include <cstdint>
#include <string>

struct Environment;

namespace brickvis {

// A pointer event as the host sends it: position in normalised device
// coordinates, a word no plug-in reads, and the button (0, 1 or 2).
struct PointerEvent {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint32_t reserved = 0;
    std::int32_t button = 0;
};

}  // namespace brickvis

// The four plug-in base classes. The order of the virtual operations is the
// binary interface between host and plug-ins: never reorder them. Operations
// with a default empty body are reserved for the host and empty in every plug-in.
//
// Every operation is called by the host, from its one thread, one call at a
// time, on an instance made by the library's CreateInstance with the host's
// Environment, which outlives the instance. The host destroys the instance
// through the virtual destructor before it unloads the library.

class Importer {
public:
    explicit Importer(Environment* env) : environment(env) {}
    // Whether this importer reads the file; looks at the name only, any time.
    virtual bool CanImport(const std::string& fileName) = 0;
    // Reads a file CanImport accepted into the Environment's current volumes
    // and updates the views. A failure writes one line to stderr and leaves
    // the Environment as it was (or as far as it got, for a file damaged
    // part-way); only std::bad_alloc and the XML reader's Exception leave it.
    virtual void Import(const std::string& fileName) = 0;
    // 0 when an Import starts, 1 once it has completed: below 1 after Import
    // returns means it failed.
    virtual float GetProgress() = 0;
    virtual ~Importer() = default;

protected:
    Environment* environment;
};

class Exporter {
public:
    explicit Exporter(Environment* env) : environment(env) {}
    // Whether this exporter writes files of this name; looks at the name only.
    virtual bool CanExport(const std::string& fileName) = 0;
    // Writes the Environment's current volume of its kind to a file CanExport
    // accepted; reads the Environment only, and expects it not to change
    // meanwhile. A failure writes one line to stderr and keeps the files
    // that were there.
    virtual void Export(const std::string& fileName) = 0;
    // 0 when an Export starts, 1 once it has completed: below 1 after Export
    // returns means it failed.
    virtual float GetProgress() = 0;
    virtual ~Exporter() = default;

protected:
    Environment* environment;
};

class Interactor {
public:
    explicit Interactor(Environment* env) : environment(env) {}
    virtual void Activate() {}
    virtual void Deactivate() {}
    // Called before each redraw: folds the motion pending since the last call
    // into the Environment's matrices.
    virtual void Update() = 0;
    // Draws the interactor's overlay with the host's OpenGL context current
    // and GLEW initialised; leaves the OpenGL state as it found it.
    virtual void Draw() = 0;
    // The drawing area's new size in pixels, whenever it changes.
    virtual void Resize(std::uint32_t width, std::uint32_t height) = 0;
    // Pointer events in normalised device coordinates; the event belongs to
    // the host and lives only for the call. A press starts a drag, moves
    // without a press are ignored, a release ends it.
    virtual void MousePress(const brickvis::PointerEvent* event) = 0;
    virtual void MouseRelease(const brickvis::PointerEvent* event) = 0;
    virtual void MouseMove(const brickvis::PointerEvent* event) = 0;
    virtual void KeyPress(std::uint32_t key) { (void)key; }
    virtual void KeyRelease(std::uint32_t key) { (void)key; }
    virtual ~Interactor() = default;

protected:
    Environment* environment;
};

class Renderer {
public:
    explicit Renderer(Environment* env) : environment(env) {}
    virtual void Activate() {}
    virtual void Deactivate() {}
    // Called on each redraw with the host's OpenGL context current and GLEW
    // initialised: sets up the Environment's projection and modelview, calls
    // Draw and restores the OpenGL state it changed.
    virtual void Render() = 0;
    virtual void Invalidate() {}
    // The viewport's new size in pixels, whenever it changes.
    virtual void Resize(std::uint32_t width, std::uint32_t height) = 0;
    virtual void SetHostResource1(const void* resource) { (void)resource; }
    virtual void SetHostResource2(const void* resource) { (void)resource; }
    virtual void SetHostResource3(const void* resource) { (void)resource; }
    virtual void SetHostResource4(const void* resource) { (void)resource; }
    virtual void SetHostResource5(const void* resource) { (void)resource; }
    virtual ~Renderer() = default;
    // The renderer's own drawing, called by Render with its matrices set up.
    virtual void Draw() = 0;

protected:
    Environment* environment;
};

namespace brickvis {

// Icon: width and height bytes, then 64 x 64 RGBA pixels from the top row down.
constexpr int kIconSize = 64;
constexpr int kIconBytes = 2 + kIconSize * kIconSize * 4;

// The five exports every plug-in library has, as the host calls them.
extern "C" {
using GetTypeFunction = const char* (*)();
using GetNameFunction = const char* (*)();
using GetDescriptionFunction = const char* (*)();
using GetIconFunction = const unsigned char* (*)();
using CreateInstanceFunction = void* (*)(Environment*);
}

}  // namespace brickvis
