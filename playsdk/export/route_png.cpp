/*
 * Paints a RouteDrawing into an RGB buffer and writes it out as a picture file. route_drawing has
 * already settled every position, so draw_route only rounds the sizes and calls Canvas in painting
 * order, later shapes covering earlier ones. Canvas gets its soft edges from distance: each pixel
 * is covered according to how far its centre lies from the shape. export_route_picture ties this
 * to the encoder and to an output that is committed last.
 */
#include "playsdk/export/route_png.h"

#include <algorithm>
#include <cmath>

#include "platform/bitmap_font.h"
#include "platform/debug_output.h"
#include "platform/output_file.h"

namespace zolp::exporter {

namespace {

struct Colour {
    unsigned char r, g, b;
};

// The same colours stand as text in route_svg (kRouteLine is its "#1565c0", kSpeedLine its
// "#ef6c00"), so a change here needs one there to keep the two pictures alike.
constexpr Colour kWhite{255, 255, 255}, kBlack{0, 0, 0};
constexpr Colour kRouteLine{0x15, 0x65, 0xc0}, kMinute{0x42, 0x42, 0x42};
constexpr Colour kStart{0x2e, 0x7d, 0x32}, kEnd{0xc6, 0x28, 0x28};
constexpr Colour kStrip{0xf5, 0xf5, 0xf5}, kStripEdge{0xbd, 0xbd, 0xbd};
constexpr Colour kSpeedLine{0xef, 0x6c, 0x00};

// Owns the pixels, white at first. Pixel (x, y) covers the unit square from that corner, so its
// centre is at x + 0.5, y + 0.5. Every shape ends up in Blend.
class Canvas {
public:
    Canvas(int width, int height)
        : width_(width), height_(height), rgb_(static_cast<size_t>(width) * height * 3, 255) {}

    // `colour` over the pixel with `cover` (0..1) of it.
    void Blend(int x, int y, Colour colour, double cover) {
        // This bounds check is what lets Disc and Text pass positions beyond the edge without
        // clipping of their own.
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || cover <= 0) return;
        cover = std::min(cover, 1.0);
        unsigned char* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
        const unsigned char c[3] = {colour.r, colour.g, colour.b};
        // Mixes with what the pixel holds now: black at a cover of 0.25 over white gives 191.
        // Blending the same edge twice would therefore darken it.
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<unsigned char>(std::lround(p[i] * (1 - cover) + c[i] * cover));
    }

    // x1 and y1 are exclusive, and a rectangle with no area inside the canvas paints nothing.
    void FillRect(int x0, int y0, int x1, int y1, Colour colour) {
        for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) Blend(x, y, colour, 1);
    }

    // A line one pixel wide along the rectangle's inside edge.
    void FrameRect(int x0, int y0, int x1, int y1, Colour colour) {
        FillRect(x0, y0, x1, y0 + 1, colour);
        FillRect(x0, y1 - 1, x1, y1, colour);
        FillRect(x0, y0, x0 + 1, y1, colour);
        FillRect(x1 - 1, y0, x1, y1, colour);
    }

    // Cover falls from 1 to 0 across one pixel at the rim: with radius 3 it is full up to 2.5 from
    // the centre, a half at 3 and nothing from 3.5 on. The box visited is a pixel wider than the
    // radius on each side, so the whole rim is reached.
    void Disc(RouteDrawing::Point c, double radius, Colour colour) {
        const int y0 = static_cast<int>(std::floor(c.second - radius - 1));
        const int y1 = static_cast<int>(std::ceil(c.second + radius + 1));
        const int x0 = static_cast<int>(std::floor(c.first - radius - 1));
        const int x1 = static_cast<int>(std::ceil(c.first + radius + 1));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                Blend(x, y, colour,
                      radius + 0.5 - std::hypot(x + 0.5 - c.first, y + 0.5 - c.second));
    }

    // A line `width` pixels wide through `points`, round at its joins and ends. Each pixel takes
    // the colour once, with the most any segment covers of it, so joins are not darker.
    void Polyline(const std::vector<RouteDrawing::Point>& points, double width, Colour colour) {
        if (points.empty()) return;
        // Cover for the whole canvas is gathered first and blended once at the end; each call thus
        // costs a pass over all pixels, however short the line.
        std::vector<float> cover(static_cast<size_t>(width_) * height_, 0.0f);
        const double reach = width / 2 + 0.5;  // beyond it a pixel is not covered
        // A lone point has no segment, so it is drawn as one of zero length, which comes out as a
        // round dot.
        if (points.size() == 1) Segment(points[0], points[0], reach, &cover);
        for (size_t i = 0; i + 1 < points.size(); ++i)
            Segment(points[i], points[i + 1], reach, &cover);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                Blend(x, y, colour, cover[static_cast<size_t>(y) * width_ + x]);
    }

    // `text` with its baseline at y (the 5x7 font's bottom row on it), from x.
    void Text(double x, double y, const std::string& text, Colour colour) {
        const int w = static_cast<int>(text.size()) * kFontAdvance;
        std::vector<unsigned char> ink(static_cast<size_t>(w) * kFontHeight, 0);
        draw_text(ink.data(), w, w, kFontHeight, 0, 0, 1, text, 1);
        const int left = static_cast<int>(std::lround(x));
        // The text fills the rows from y - kFontHeight to y - 1, just above the baseline.
        const int top = static_cast<int>(std::lround(y)) - kFontHeight;
        for (int py = 0; py < kFontHeight; ++py)
            for (int px = 0; px < w; ++px)
                if (ink[static_cast<size_t>(py) * w + px] != 0)
                    Blend(left + px, top + py, colour, 1);
    }

    // Moves the buffer out, so this has to be the last call on a canvas.
    std::vector<unsigned char> TakePixels() { return std::move(rgb_); }

private:
    // Only the rows the segment (and its round ends) reaches, and in each row only the stretch
    // near the part of the segment at that height, are visited.
    void Segment(RouteDrawing::Point a, RouteDrawing::Point b, double reach,
                 std::vector<float>* cover) const {
        const double dx = b.first - a.first, dy = b.second - a.second;
        // Zero when both ends coincide; the division by it further down is guarded for that.
        const double length2 = dx * dx + dy * dy;
        const int row0 =
            std::max(0, static_cast<int>(std::floor(std::min(a.second, b.second) - reach)));
        const int row1 = std::min(
            height_ - 1, static_cast<int>(std::ceil(std::max(a.second, b.second) + reach)));
        for (int y = row0; y <= row1; ++y) {
            const double yc = y + 0.5;
            double t0 = 0, t1 = 1;
            if (dy != 0) {
                // The share of the segment whose height is within reach of this row's centre;
                // nothing else can touch the row. From (0,0) to (100,100) with reach 2, row 50
                // gives t 0.485 to 0.525, so only columns 46 to 55 are visited. Past an end the
                // clamp leaves that end point, which keeps the round cap.
                const double ta = (yc - reach - a.second) / dy, tb = (yc + reach - a.second) / dy;
                t0 = std::clamp(std::min(ta, tb), 0.0, 1.0);
                t1 = std::clamp(std::max(ta, tb), 0.0, 1.0);
            }
            const double xa = a.first + t0 * dx, xb = a.first + t1 * dx;
            const int col0 = std::max(0, static_cast<int>(std::floor(std::min(xa, xb) - reach)));
            const int col1 =
                std::min(width_ - 1, static_cast<int>(std::ceil(std::max(xa, xb) + reach)));
            for (int x = col0; x <= col1; ++x) {
                const double px = x + 0.5 - a.first, py = yc - a.second;
                // The nearest point of the segment to the pixel's centre. Clamping to 0..1 makes
                // pixels beyond an end measure from the end itself, hence the round ends and
                // joins.
                const double t =
                    length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0.0;
                const double d = std::hypot(px - t * dx, py - t * dy);
                float& c = (*cover)[static_cast<size_t>(y) * width_ + x];
                c = std::max(c, static_cast<float>(std::clamp(reach - d, 0.0, 1.0)));
            }
        }
    }

    int width_;
    int height_;
    std::vector<unsigned char> rgb_;
};

}  // namespace

std::vector<unsigned char> draw_route(const RouteDrawing& d, int* width, int* height) {
    *width = static_cast<int>(std::lround(d.width));
    *height = static_cast<int>(std::lround(d.height));
    Canvas canvas(*width, *height);
    canvas.FillRect(0, 0, *width, *height, kWhite);
    if (d.empty) return canvas.TakePixels();
    canvas.Polyline(d.route, 3, kRouteLine);
    for (const RouteDrawing::MinuteMark& m : d.minutes) {
        canvas.Disc(m.at, 3, kMinute);
        canvas.Text(m.at.first + 5, m.at.second - 5, std::to_string(m.minute) + " min", kBlack);
    }
    // Painted after the minute marks so that they stay visible on top; where the track ends at its
    // start, the end's colour wins.
    canvas.Disc(d.start, 7, kStart);
    canvas.Disc(d.end, 7, kEnd);
    const int x0 = static_cast<int>(std::lround(d.strip_x)),
              y0 = static_cast<int>(std::lround(d.strip_y));
    const int x1 = static_cast<int>(std::lround(d.strip_x + d.strip_width));
    const int y1 = static_cast<int>(std::lround(d.strip_y + d.strip_height));
    canvas.FillRect(x0, y0, x1, y1, kStrip);
    canvas.FrameRect(x0, y0, x1, y1, kStripEdge);
    canvas.Text(d.strip_x + 4, d.strip_y + 14, "speed (max " + route_number(d.max_speed) + ")",
                kBlack);
    canvas.Polyline(d.speed, 2, kSpeedLine);
    return canvas.TakePixels();
}

// Each step runs only while ok holds, and the step that fails leaves its reason in *error, which
// the log line at the end prints; error must therefore not be null.
bool export_route_picture(const std::vector<TrackPoint>& points, const std::string& output,
                          PictureFormat format, const std::vector<std::string>& not_outputs,
                          std::string* error) {
    // Refused before anything is drawn; the picture replaces the output only when whole.
    zolp::OutputFile out;
    bool ok = out.Open(output, not_outputs, error);
    ZOL_H264_Sdk sdk;
    if (ok && !sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport)) {
        *error = "the FFmpeg libraries do not load";
        ok = false;
    }
    if (ok) {
        int width = 0, height = 0;
        const std::vector<unsigned char> rgb = draw_route(route_drawing(points), &width, &height);
        std::vector<unsigned char> file;
        ok = encode_picture(sdk, rgb, width, height, format, &file, error);
        if (ok && !out.Write(file.data(), file.size())) {
            *error = "cannot write " + output;
            ok = false;
        }
        // The short circuit keeps a failed encode or write from being committed.
        ok = ok && out.Commit(error);
    }
    if (!ok)
        zolp::debug_printf("export: route %s not written: %s\r\n", output.c_str(), error->c_str());
    return ok;
}

}  // namespace zolp::exporter
