/*
 * Draws, reads the pixels back and encodes them, in that order, at the context's size.
 */
#include "scene/Frame.h"

#include "image/Png.h"

void writeFrame(SceneRenderer& scene, HeadlessContext& context, Trackball active, const std::string& png) {
    scene.draw(active);
    const std::vector<unsigned char> pixels = context.readPixels();
    writePng(png, context.width(), context.height(), pixels.data());
}
