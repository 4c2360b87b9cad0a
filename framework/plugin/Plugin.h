#pragma once

#include <cstdint>
#include <string>

struct Environment;

// A pointer event as the host sends it: position in normalised device
// coordinates, a word no plug-in reads, and the button (0, 1 or 2).
struct PointerEvent {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint32_t reserved = 0;
    std::int32_t button = 0;
};

// The four plug-in base classes. The order of the virtual operations is the
// binary interface between host and plug-ins: never reorder them. Operations
// with a default empty body are reserved for the host and empty in every plug-in.

class Importer {
public:
    explicit Importer(Environment* env) : environment(env) {}
    virtual bool CanImport(const std::string& fileName) = 0;
    virtual void Import(const std::string& fileName) = 0;
    virtual float GetProgress() = 0;
    virtual ~Importer() = default;

protected:
    Environment* environment;
};

class Exporter {
public:
    explicit Exporter(Environment* env) : environment(env) {}
    virtual bool CanExport(const std::string& fileName) = 0;
    virtual void Export(const std::string& fileName) = 0;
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
    virtual void Update() = 0;
    virtual void Draw() = 0;
    virtual void Resize(std::uint32_t width, std::uint32_t height) = 0;
    virtual void MousePress(const PointerEvent* event) = 0;
    virtual void MouseRelease(const PointerEvent* event) = 0;
    virtual void MouseMove(const PointerEvent* event) = 0;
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
    virtual void Render() = 0;
    virtual void Invalidate() {}
    virtual void Resize(std::uint32_t width, std::uint32_t height) = 0;
    virtual void SetHostResource1(const void* resource) { (void)resource; }
    virtual void SetHostResource2(const void* resource) { (void)resource; }
    virtual void SetHostResource3(const void* resource) { (void)resource; }
    virtual void SetHostResource4(const void* resource) { (void)resource; }
    virtual void SetHostResource5(const void* resource) { (void)resource; }
    virtual ~Renderer() = default;
    virtual void Draw() = 0;

protected:
    Environment* environment;
};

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
