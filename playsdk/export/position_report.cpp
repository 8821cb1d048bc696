// The WGS-84 to GCJ-02 offset and the JSON text of a position record.
#include "playsdk/export/position_report.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>

namespace zolp::gps {

namespace {

// Used below as the ellipsoid's semi-major axis in metres and its eccentricity squared.
constexpr double kA = 6378245.0;
constexpr double kEE = 0.00669342162296594323;
constexpr double kPi = 3.14159265358979324;

// The shift north in metres at x degrees east and y degrees north of 105 E, 35 N: a polynomial
// plus sine waves. At that point itself every term but the constant vanishes, which leaves -100.
double transform_lat(double x, double y) {
    double r =
        -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return r;
}

// The shift east, in the same terms; 300 at 105 E, 35 N.
double transform_lng(double x, double y) {
    double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return r;
}

// Fourteen decimals already make at least 16 characters, so the width of 9 does not pad a finite
// value.
std::string format_coordinate(double v) {
    char text[64];
    std::snprintf(text, sizeof(text), "%9.14f", v);
    return text;
}

}  // namespace

bool inside_china_box(double lat, double lng) {
    return !(lng < 72.004 || lng > 137.8347 || lat < 0.8293 || lat > 55.8271);
}

void wgs84_to_gcj02(double lat, double lng, double* out_lat, double* out_lng) {
    if (!inside_china_box(lat, lng)) {
        *out_lat = lat;
        *out_lng = lng;
        return;
    }
    const double x = lng - 105.0;
    const double y = lat - 35.0;
    double d_lat = transform_lat(x, y);
    double d_lng = transform_lng(x, y);
    const double rad_lat = lat / 180.0 * kPi;
    double magic = std::sin(rad_lat);
    magic = 1 - kEE * magic * magic;
    const double sqrt_magic = std::sqrt(magic);
    // Metres become degrees through the length of a degree at this latitude: along the meridian
    // here, along the parallel in the next line, where the cosine shortens it. At 35 N, 105 E the
    // -100 m and 300 m come to about -0.0009 and +0.0033 degrees.
    d_lat = (d_lat * 180.0) / ((kA * (1 - kEE)) / (magic * sqrt_magic) * kPi);
    d_lng = (d_lng * 180.0) / (kA / sqrt_magic * std::cos(rad_lat) * kPi);
    *out_lat = lat + d_lat;
    *out_lng = lng + d_lng;
}

// JsonCpp keeps an object's members sorted by name, so the order of the assignments does not show
// in the text. The coordinates go in as strings, which keeps the digits of format_coordinate as
// they are.
std::string position_json(const TM_APP_BUSINFO& record) {
    double lat = 0, lng = 0;
    wgs84_to_gcj02(record.LatitudeDegrees(), record.LongitudeDegrees(), &lat, &lng);
    Json::Value root(Json::objectValue);
    root["lat"] = format_coordinate(lat);
    root["lng"] = format_coordinate(lng);
    root["direction"] = "0";
    root["speed"] = record.SpeedText();
    root["machNo"] = "";
    // The styled writer's three-space layout is the report's format; the library marks the
    // writer deprecated in favour of a builder whose output differs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(root);
#pragma GCC diagnostic pop
}

}  // namespace zolp::gps
