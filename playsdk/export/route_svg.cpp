#include "playsdk/export/route_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zolp::exporter {

namespace {

constexpr double kWidth = 800, kMapHeight = 500, kStripHeight = 140, kMargin = 30;
constexpr double kPi = 3.14159265358979323846;

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", v);
    return text;
}

// The speed text as a number, or a negative value when it is none.
double speed_of(const TM_APP_BUSINFO& r) {
    const std::string text = r.SpeedText();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(v) && v >= 0 ? v : -1.0;
}

}  // namespace

std::string route_svg(const std::vector<TrackPoint>& points, const std::string& name) {
    const double height = kMapHeight + kStripHeight + kMargin;
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        num(kWidth) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " +
        num(height) + "\">\n<title>" + xml_text(name) +
        "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    if (points.empty()) return out + "</svg>\n";

    // The map: longitude shrunk by the cosine of the mean latitude, one scale for both axes.
    double min_lat = 1e9, max_lat = -1e9, min_lng = 1e9, max_lng = -1e9, sum_lat = 0;
    for (const TrackPoint& p : points) {
        const double lat = p.record.LatitudeDegrees(), lng = p.record.LongitudeDegrees();
        min_lat = std::min(min_lat, lat), max_lat = std::max(max_lat, lat);
        min_lng = std::min(min_lng, lng), max_lng = std::max(max_lng, lng);
        sum_lat += lat;
    }
    const double shrink = std::cos(sum_lat / points.size() * kPi / 180.0);
    const double span_x = std::max((max_lng - min_lng) * shrink, 1e-9);
    const double span_y = std::max(max_lat - min_lat, 1e-9);
    const double scale =
        std::min((kWidth - 2 * kMargin) / span_x, (kMapHeight - 2 * kMargin) / span_y);
    const double off_x = (kWidth - span_x * scale) / 2, off_y = (kMapHeight - span_y * scale) / 2;
    auto x_of = [&](const TrackPoint& p) {
        return off_x + (p.record.LongitudeDegrees() - min_lng) * shrink * scale;
    };
    auto y_of = [&](const TrackPoint& p) {
        return off_y + (max_lat - p.record.LatitudeDegrees()) * scale;
    };
    out += "<polyline id=\"route\" fill=\"none\" stroke=\"#1565c0\" stroke-width=\"3\" points=\"";
    for (size_t i = 0; i < points.size(); ++i)
        out += (i == 0 ? "" : " ") + num(x_of(points[i])) + "," + num(y_of(points[i]));
    out += "\"/>\n";
    const uint32_t t0 = points.front().time;
    uint32_t next_minute = t0 + 60;
    for (const TrackPoint& p : points) {
        if (p.time < next_minute) continue;
        const uint32_t minute = (p.time - t0) / 60;
        out += "<circle class=\"minute\" cx=\"" + num(x_of(p)) + "\" cy=\"" + num(y_of(p)) +
               "\" r=\"3\" fill=\"#424242\"/><text x=\"" + num(x_of(p) + 5) + "\" y=\"" +
               num(y_of(p) - 5) + "\" font-size=\"10\">" + std::to_string(minute) + " min</text>\n";
        next_minute = t0 + (minute + 1) * 60;
    }
    out += "<circle id=\"start\" cx=\"" + num(x_of(points.front())) + "\" cy=\"" +
           num(y_of(points.front())) + "\" r=\"7\" fill=\"#2e7d32\"/>\n";
    out += "<circle id=\"end\" cx=\"" + num(x_of(points.back())) + "\" cy=\"" +
           num(y_of(points.back())) + "\" r=\"7\" fill=\"#c62828\"/>\n";

    // The speed strip: time across, speed up; points whose speed text is no number are left out.
    const double top = kMapHeight, bottom = kMapHeight + kStripHeight;
    const double t_span = std::max<double>(points.back().time - t0, 1);
    double max_speed = 0;
    for (const TrackPoint& p : points) max_speed = std::max(max_speed, speed_of(p.record));
    if (max_speed <= 0) max_speed = 1;
    out += "<rect x=\"" + num(kMargin) + "\" y=\"" + num(top) + "\" width=\"" +
           num(kWidth - 2 * kMargin) + "\" height=\"" + num(kStripHeight) +
           "\" fill=\"#f5f5f5\" stroke=\"#bdbdbd\"/>\n";
    out += "<text x=\"" + num(kMargin + 4) + "\" y=\"" + num(top + 14) +
           "\" font-size=\"12\">speed (max " + num(max_speed) + ")</text>\n";
    out += "<polyline id=\"speed\" fill=\"none\" stroke=\"#ef6c00\" stroke-width=\"2\" points=\"";
    bool first = true;
    for (const TrackPoint& p : points) {
        const double v = speed_of(p.record);
        if (v < 0) continue;
        const double x = kMargin + (p.time - t0) / t_span * (kWidth - 2 * kMargin);
        const double y = bottom - v / max_speed * (kStripHeight - 20);
        out += (first ? "" : " ") + num(x) + "," + num(y);
        first = false;
    }
    return out + "\"/>\n</svg>\n";
}

}  // namespace zolp::exporter
