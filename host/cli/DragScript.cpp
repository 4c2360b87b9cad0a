/*
 * Reads scripted drags from text and replays them as pointer events. parseDrag cuts the text at
 * its colons and has the helpers check the button and the two points. playDrag turns the result
 * into one press, evenly spaced moves and one release, and playDrags runs several in turn on the
 * same session.
 */
#include "cli/DragScript.h"

#include <stdexcept>
#include <vector>

#include "cli/Arguments.h"

namespace {

int parseButton(const std::string& text) {
    if (text == "rotate" || text == "0") return 0;
    if (text == "translate" || text == "1") return 1;
    if (text == "scale" || text == "2") return 2;
    throw std::invalid_argument("bad --drag button '" + text + "': expected rotate, translate or scale");
}

Vector parsePoint(const std::string& text) {
    const std::vector<float> xy = parseNumbers("--drag point", text, 2);
    return {xy[0], xy[1], 0.0f};
}

brickvis::PointerEvent pointerAt(const Vector& at, int button) {
    brickvis::PointerEvent event;
    event.x = at.x;
    event.y = at.y;
    event.z = at.z;
    event.button = button;
    return event;
}

}  // namespace

DragSpec parseDrag(const std::string& text) {
    std::vector<std::string> parts = split(text, ':');
    // One colon after the last point has always been taken as its end.
    if (parts.size() == 5 && parts.back().empty()) parts.pop_back();
    if (parts.size() != 4 || (parts[0] != "data" && parts[0] != "selection"))
        throw std::invalid_argument("bad --drag '" + text +
                                    "': expected data|selection:rotate|translate|scale:X0,Y0:X1,Y1");
    DragSpec drag;
    drag.trackball = parts[0] == "data" ? Trackball::Data : Trackball::Selection;
    drag.button = parseButton(parts[1]);
    drag.from = parsePoint(parts[2]);
    drag.to = parsePoint(parts[3]);
    return drag;
}

void playDrag(HostSession& session, const DragSpec& drag, int steps) {
    Interactor& interactor = session.trackball(drag.trackball);
    brickvis::PointerEvent event = pointerAt(drag.from, drag.button);
    interactor.MousePress(&event);
    for (int i = 1; i <= steps; ++i) {
        // Each position is worked out from the start, not from the last move, so rounding does not
        // build up: with 8 steps from x 0 to x 0.8, the first move is at 0.1 and the last at 0.8.
        event = pointerAt(drag.from + (drag.to - drag.from) * (float(i) / float(steps)), drag.button);
        interactor.MouseMove(&event);
        interactor.Update();
    }
    // event still holds the last move, so the button comes up where the drag ended; with no steps
    // it is the press point.
    interactor.MouseRelease(&event);
}

Trackball playDrags(HostSession& session, const std::vector<DragSpec>& drags, Trackball first) {
    Trackball last = first;
    for (const DragSpec& drag : drags) {
        playDrag(session, drag);
        last = drag.trackball;
    }
    return last;
}
