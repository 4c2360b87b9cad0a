#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

class RendererArrow : public Renderer {
public:
    explicit RendererArrow(Environment* env) : Renderer(env) {}
    void Render() override {}
    void Resize(std::uint32_t width, std::uint32_t height) override {
        viewportWidth = width;
        viewportHeight = height;
    }
    void Draw() override {}

private:
    std::uint32_t viewportWidth = 32;
    std::uint32_t viewportHeight = 32;
};

BRICKVIS_PLUGIN(Renderer, RendererArrow, "Renderer", "RendererArrow", "Renderer Arrow Version 1.0", kPluginIcon)
