// Draws one plug-in icon and writes it as a C++ source defining kPluginIcon.
// Usage: brickvis_icongen PICTURE OUT.cpp
// PICTURE is one of importer, selection_importer, exporter, data_trackball,
// selection_trackball, arrow.
//
// The pictures are vector drawings rasterised here: every shape is a test
// "is this point covered, and in which colour", sampled 4 x 4 times per pixel
// for anti-aliased edges, and composited over a transparent background.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr int kSamples = 4;

struct Point {
    float x;
    float y;
};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, float s) { return {a.x * s, a.y * s}; }
float dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
float length(Point a) { return std::sqrt(dot(a, a)); }
Point unit(Point a) { return a * (1.0f / length(a)); }
Point perpendicular(Point a) { return {-a.y, a.x}; }
Point midpoint(Point a, Point b) { return (a + b) * 0.5f; }

struct Colour {
    float r;
    float g;
    float b;
    float a;
};

Colour rgb(int r, int g, int b, float alpha = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, alpha}; }

Colour mix(Colour from, Colour to, float t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
}

using Shape = std::function<bool(Point)>;
// A paint layer: whether a point is covered, and if so in which colour.
using Layer = std::function<bool(Point, Colour&)>;

class Canvas {
public:
    // Composites the layer over the picture ("over" on premultiplied colour);
    // a pixel's coverage is the share of its samples the layer covers.
    void paint(const Layer& layer) {
        const float perSample = 1.0f / (kSamples * kSamples);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                float source[4] = {0, 0, 0, 0};
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx) {
                        const Point p{x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples};
                        Colour c{};
                        if (!layer(p, c)) continue;
                        source[0] += c.r * c.a * perSample;
                        source[1] += c.g * c.a * perSample;
                        source[2] += c.b * c.a * perSample;
                        source[3] += c.a * perSample;
                    }
                float* target = &pixels_[(y * kSize + x) * 4];
                for (int i = 0; i < 4; ++i) target[i] = source[i] + target[i] * (1.0f - source[3]);
            }
    }

    void paint(const Shape& shape, Colour colour) {
        paint([&](Point p, Colour& out) {
            if (!shape(p)) return false;
            out = colour;
            return true;
        });
    }

    // Width and height bytes, then straight (not premultiplied) RGBA rows from the top.
    std::vector<unsigned char> iconBytes() const {
        std::vector<unsigned char> icon{kSize, kSize};
        for (int i = 0; i < kSize * kSize; ++i) {
            const float* p = &pixels_[i * 4];
            const float alpha = p[3];
            for (int c = 0; c < 3; ++c) icon.push_back(toByte(alpha > 0.0f ? p[c] / alpha : 0.0f));
            icon.push_back(toByte(alpha));
        }
        return icon;
    }

private:
    static unsigned char toByte(float v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

    std::vector<float> pixels_ = std::vector<float>(kSize * kSize * 4, 0.0f);
};

// ---- shapes -----------------------------------------------------------------

// Even-odd rule, so the polygon may be given in either winding.
Shape polygon(std::vector<Point> corners) {
    return [corners](Point p) {
        bool inside = false;
        for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
            const Point a = corners[i];
            const Point b = corners[j];
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
        }
        return inside;
    };
}

// Distance from p to segment ab; *along receives the segment parameter (0..1) of the nearest point.
float distanceToSegment(Point p, Point a, Point b, float* along = nullptr) {
    const Point ab = b - a;
    const float t = std::clamp(dot(p - a, ab) / dot(ab, ab), 0.0f, 1.0f);
    if (along) *along = t;
    return length(p - (a + ab * t));
}

Shape line(Point a, Point b, float width) {
    return [=](Point p) { return distanceToSegment(p, a, b) <= width * 0.5f; };
}

Shape closedOutline(std::vector<Point> corners, float width) {
    return [corners, width](Point p) {
        for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++)
            if (distanceToSegment(p, corners[j], corners[i]) <= width * 0.5f) return true;
        return false;
    };
}

// An elliptic ring; the distance to the ellipse is taken to first order (|f| / |grad f|).
Shape ring(Point centre, float radiusX, float radiusY, float width) {
    return [=](Point p) {
        const float qx = (p.x - centre.x) / radiusX;
        const float qy = (p.y - centre.y) / radiusY;
        const float r = std::sqrt(qx * qx + qy * qy);
        if (r == 0.0f) return false;
        const float gradient = std::hypot(qx / (r * radiusX), qy / (r * radiusY));
        return std::fabs(r - 1.0f) / gradient <= width * 0.5f;
    };
}

Shape disk(Point centre, float radius) {
    return [=](Point p) { return length(p - centre) <= radius; };
}

Shape dashed(Shape shape, float period) {
    return [=](Point p) { return shape(p) && std::fmod(p.x + p.y + 64.0f, period) < period * 0.55f; };
}

// ---- building blocks of the pictures ----------------------------------------

const Colour kInk = rgb(35, 30, 35, 0.9f);

// A straight block arrow from tail to tip.
std::vector<Point> arrowOutline(Point tail, Point tip, float shaftHalfWidth, float headHalfWidth, float headLength) {
    const Point dir = unit(tip - tail);
    const Point n = perpendicular(dir);
    const Point neck = tip - dir * headLength;
    return {tail + n * shaftHalfWidth, neck + n * shaftHalfWidth, neck + n * headHalfWidth, tip,
            neck - n * headHalfWidth, neck - n * shaftHalfWidth, tail - n * shaftHalfWidth};
}

void drawBlockArrow(Canvas& canvas, Point tail, Point tip, Colour fill) {
    const std::vector<Point> outline = arrowOutline(tail, tip, 3.5f, 8.5f, 10.0f);
    canvas.paint(polygon(outline), fill);
    canvas.paint(closedOutline(outline, 1.3f), kInk);
}

struct CubeColours {
    Colour top;
    Colour left;
    Colour right;
    Colour seams;
};

// The two lines that cut a parallelogram a-b-c-d into four.
void drawQuarterSeams(Canvas& canvas, const std::vector<Point>& f, Colour colour) {
    canvas.paint(line(midpoint(f[0], f[1]), midpoint(f[3], f[2]), 0.9f), colour);
    canvas.paint(line(midpoint(f[1], f[2]), midpoint(f[0], f[3]), 0.9f), colour);
}

// An isometric cube whose silhouette is the hexagon of radius `edge` around
// `centre`; the near corner sits at the centre. Each face is cut into four,
// the way a volume is cut into bricks.
void drawCube(Canvas& canvas, Point centre, float edge, const CubeColours& colours) {
    const float s = edge * 0.8660254f;
    const Point top = centre + Point{0, -edge};
    const Point upperRight = centre + Point{s, -edge * 0.5f};
    const Point lowerRight = centre + Point{s, edge * 0.5f};
    const Point bottom = centre + Point{0, edge};
    const Point lowerLeft = centre + Point{-s, edge * 0.5f};
    const Point upperLeft = centre + Point{-s, -edge * 0.5f};
    const std::vector<Point> topFace{upperLeft, top, upperRight, centre};
    const std::vector<Point> leftFace{upperLeft, centre, bottom, lowerLeft};
    const std::vector<Point> rightFace{centre, upperRight, lowerRight, bottom};
    canvas.paint(polygon(topFace), colours.top);
    canvas.paint(polygon(leftFace), colours.left);
    canvas.paint(polygon(rightFace), colours.right);
    for (const auto* face : {&topFace, &leftFace, &rightFace}) drawQuarterSeams(canvas, *face, colours.seams);
    const float ink = 1.3f;
    canvas.paint(closedOutline({top, upperRight, lowerRight, bottom, lowerLeft, upperLeft}, ink), kInk);
    canvas.paint(line(centre, upperLeft, ink), kInk);
    canvas.paint(line(centre, upperRight, ink), kInk);
    canvas.paint(line(centre, bottom, ink), kInk);
}

const CubeColours kBrickColours{rgb(232, 128, 84), rgb(196, 88, 56), rgb(150, 60, 42), rgb(110, 40, 30, 0.8f)};
const CubeColours kDataColours{rgb(140, 180, 230), rgb(90, 130, 196), rgb(60, 92, 150), rgb(30, 50, 90, 0.7f)};

// Small triangles on the ring that show its sense of rotation.
void drawRotationMarks(Canvas& canvas, Point centre, float radius, Colour colour) {
    for (float angle : {-0.8f, 2.34f}) {
        const Point radial{std::cos(angle), std::sin(angle)};
        const Point onRing = centre + radial * radius;
        const Point tangent = perpendicular(radial);
        const std::vector<Point> head{onRing + radial * 4.5f, onRing + tangent * 6.0f, onRing - radial * 4.5f};
        canvas.paint(polygon(head), colour);
        canvas.paint(closedOutline(head, 1.0f), kInk);
    }
}

constexpr Point kBallCentre{32, 32};
constexpr float kBallRadius = 26.0f;

// The trackball's tilted equator, drawn behind what the ball turns so that
// the ring reads as a sphere.
void drawEquator(Canvas& canvas, Colour colour) {
    canvas.paint(ring(kBallCentre, kBallRadius, kBallRadius * 0.32f, 1.6f), Colour{colour.r, colour.g, colour.b, 0.55f});
}

// The trackball's outer ring, drawn over everything else.
void drawRing(Canvas& canvas, Colour colour) {
    canvas.paint(ring(kBallCentre, kBallRadius, kBallRadius, 5.2f), kInk);
    canvas.paint(ring(kBallCentre, kBallRadius, kBallRadius, 3.4f), colour);
    drawRotationMarks(canvas, kBallCentre, kBallRadius, colour);
}

// ---- the pictures -----------------------------------------------------------

// Importer: a brick with an arrow going into its left face.
void drawImporter(Canvas& canvas) {
    drawCube(canvas, {40, 33}, 21, kBrickColours);
    drawBlockArrow(canvas, {2, 38}, {32, 38}, rgb(70, 180, 80));
}

// A selected region: a translucent orange blob inside a dashed marquee of
// the given half edge.
void drawSelectedRegion(Canvas& canvas, Point centre, float halfEdge) {
    const std::vector<Point> marquee{centre + Point{-halfEdge, -halfEdge}, centre + Point{halfEdge, -halfEdge},
                                     centre + Point{halfEdge, halfEdge}, centre + Point{-halfEdge, halfEdge}};
    canvas.paint(disk(centre, halfEdge - 2.5f), rgb(255, 120, 40, 0.85f));
    canvas.paint(disk(centre - Point{3.5f, 3.5f}, 3.5f), rgb(255, 220, 170, 0.8f));
    canvas.paint(closedOutline(marquee, 2.4f), rgb(255, 255, 255, 0.9f));
    canvas.paint(dashed(closedOutline(marquee, 2.4f), 5.0f), kInk);
}

// Selection importer: the importer's brick and arrow, with a selected region
// on the brick.
void drawSelectionImporter(Canvas& canvas) {
    drawImporter(canvas);
    drawSelectedRegion(canvas, {45, 22}, 10.0f);
}

// Exporter: a brick with an arrow coming out of its right face.
void drawExporter(Canvas& canvas) {
    drawCube(canvas, {23, 33}, 21, kBrickColours);
    drawBlockArrow(canvas, {31, 38}, {62, 38}, rgb(60, 130, 225));
}

// Data trackball: a golden ring around a data cube.
void drawDataTrackball(Canvas& canvas) {
    const Colour gold = rgb(240, 185, 40);
    drawEquator(canvas, gold);
    drawCube(canvas, {32, 33}, 14, kDataColours);
    drawRing(canvas, gold);
}

// Selection trackball: a magenta ring around a selected region, marked by a
// translucent blob inside a dashed marquee.
void drawSelectionTrackball(Canvas& canvas) {
    const Colour magenta = rgb(220, 50, 150);
    drawEquator(canvas, magenta);
    drawSelectedRegion(canvas, {32, 32}, 13.0f);
    drawRing(canvas, magenta);
}

Point quadraticBezier(Point a, Point control, Point b, float t) {
    const float u = 1.0f - t;
    return a * (u * u) + control * (2.0f * u * t) + b * (t * t);
}

// Arrow: a curved arrow whose shaft widens and runs from blue to red.
void drawCurvedArrow(Canvas& canvas) {
    const Point start{8, 56};
    const Point control{10, 10};
    const Point end{48, 14};
    const Colour tailColour = rgb(50, 110, 230);
    const Colour headColour = rgb(230, 60, 50);
    constexpr int kSteps = 48;
    std::vector<Point> centreLine;
    for (int i = 0; i <= kSteps; ++i) centreLine.push_back(quadraticBezier(start, control, end, float(i) / kSteps));
    const auto widthAt = [](float t) { return 4.0f + 4.5f * t; };

    // Nearest segment of the centre line gives both the local width and colour.
    const auto shaft = [&](float extraWidth) {
        return [&, extraWidth](Point p, Colour& out) {
            for (int i = 0; i < kSteps; ++i) {
                float along = 0.0f;
                const float d = distanceToSegment(p, centreLine[i], centreLine[i + 1], &along);
                const float t = (i + along) / kSteps;
                if (d <= (widthAt(t) + extraWidth) * 0.5f) {
                    out = extraWidth > 0 ? kInk : mix(tailColour, headColour, t);
                    return true;
                }
            }
            return false;
        };
    };
    canvas.paint(shaft(2.2f));
    canvas.paint(shaft(0.0f));

    const Point dir = unit(end - centreLine[kSteps - 2]);
    const Point n = perpendicular(dir);
    const std::vector<Point> head{end + n * 9.0f, end + dir * 13.0f, end - n * 9.0f};
    canvas.paint(polygon(head), headColour);
    canvas.paint(closedOutline(head, 1.3f), kInk);
}

struct Picture {
    const char* name;
    void (*draw)(Canvas&);
};

const Picture kPictures[] = {
    {"importer", drawImporter},
    {"selection_importer", drawSelectionImporter},
    {"exporter", drawExporter},
    {"data_trackball", drawDataTrackball},
    {"selection_trackball", drawSelectionTrackball},
    {"arrow", drawCurvedArrow},
};

void writeSource(const std::vector<unsigned char>& icon, std::ofstream& out) {
    out << "#include \"PluginIcon.h\"\n\nconst unsigned char kPluginIcon[brickvis::kIconBytes] = {";
    for (std::size_t i = 0; i < icon.size(); ++i) out << (i % 24 == 0 ? "\n    " : " ") << int(icon[i]) << ",";
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE OUT.cpp\n", argv[0]);
        return 2;
    }
    for (const Picture& picture : kPictures) {
        if (std::strcmp(picture.name, argv[1]) != 0) continue;
        Canvas canvas;
        picture.draw(canvas);
        std::ofstream out(argv[2]);
        writeSource(canvas.iconBytes(), out);
        return out ? 0 : 1;
    }
    std::fprintf(stderr, "%s: unknown picture %s\n", argv[0], argv[1]);
    return 2;
}
