#include "environment/Environment.h"
#include "icons/PluginIcon.h"
#include "plugin/PluginExports.h"

class InteractorDataTrackball : public Interactor {
public:
    explicit InteractorDataTrackball(Environment* env) : Interactor(env) {}
    void Update() override {}
    void Draw() override {}
    void Resize(std::uint32_t, std::uint32_t) override {}
    void MousePress(const PointerEvent*) override {}
    void MouseRelease(const PointerEvent*) override {}
    void MouseMove(const PointerEvent*) override {}
};

BRICKVIS_PLUGIN(Interactor, InteractorDataTrackball, "Interactor", "InteractorDataTrackball",
                "Interactor DataTrackball Version 1.0", kPluginIcon)
