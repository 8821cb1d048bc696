/*
 * Collects the positions recorded in block files and writes them as GPX, KML, GeoJSON, SVG or CSV
 * text. read_track_points pairs each file's index entries with its position records and counts
 * what it leaves out; format_track hands the resulting points to one writer per format. The points
 * stay in WGS-84 throughout, and only the CSV adds GCJ-02 columns, computed as it is written.
 * Points keep the order of the files and of their index entries; nothing here sorts them.
 */
#include "playsdk/export/track_export.h"

#include <cstdio>
#include <ctime>

#include <json/json.h>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/export/export_text.h"
#include "playsdk/export/position_report.h"
#include "playsdk/export/route_svg.h"
#include "playsdk/export/xml_writer.h"
#include "playsdk/formats/block_format.h"

namespace zolp::exporter {

namespace {

// Nine decimals of a degree are about a tenth of a millimetre on the ground.
std::string fixed(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9f", v);
    return text;
}

// A JSON string of any bytes: made UTF-8 (export_text.h), then quoted and escaped by JsonCpp,
// which leaves the characters beyond ASCII as they are.
std::string json_string(const std::string& s) {
    // Built on the first call and then shared; C++ makes the initialisation of a local static
    // thread-safe.
    static const Json::StreamWriterBuilder kWriter = [] {
        Json::StreamWriterBuilder b;
        b["emitUTF8"] = true;
        b["indentation"] = "";
        return b;
    }();
    return Json::writeString(kWriter, Json::Value(to_utf8(s)));
}

// A CSV field, always quoted, inner quotes doubled.
std::string csv_field(const std::string& s) {
    // The quotes let a field hold commas and line breaks; a text of 5"x is written as "5""x".
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string gpx(const std::vector<TrackPoint>& points, const std::string& name) {
    XmlTextWriter xml;
    xml.Start("gpx")
        .Attribute("version", "1.1")
        .Attribute("creator", "ZOLPlaySDK")
        .Attribute("xmlns", "http://www.topografix.com/GPX/1/1");
    xml.Layout("\n  ").Start("trk").Layout("\n    ").Element("name", name);
    xml.Layout("\n    ").Start("trkseg").Layout("\n");
    for (const TrackPoint& p : points) {
        xml.Layout("      ")
            .Start("trkpt")
            .Attribute("lat", fixed(p.record.LatitudeDegrees()))
            .Attribute("lon", fixed(p.record.LongitudeDegrees()));
        // GPX 1.1 has no speed element for a track point, so the speed goes into the description.
        // The schema fixes the order of children: time comes before desc.
        xml.Element("time", iso_utc(p.time)).Element("desc", "speed " + p.record.SpeedText());
        xml.End().Layout("\n");
    }
    // The three End calls close trkseg, trk and gpx.
    xml.Layout("    ").End().Layout("\n  ").End().Layout("\n").End();
    return xml.Finish();
}

std::string kml(const std::vector<TrackPoint>& points, const std::string& name) {
    XmlTextWriter xml;
    xml.Start("kml").Attribute("xmlns", "http://www.opengis.net/kml/2.2");
    xml.Layout("\n  ").Start("Document").Layout("\n    ").Element("name", name);
    xml.Layout("\n    ").Start("Placemark").Layout("\n      ").Element("name", name);
    xml.Layout("\n      ").Start("LineString").Layout("\n        ").Element("tessellate", "1");
    xml.Layout("\n        ").Start("coordinates").Layout("\n");
    // KML wants longitude first, then latitude and altitude, here always 0. Times and speeds are
    // not part of this format's output.
    for (const TrackPoint& p : points)
        xml.Layout("          ")
            .Text(fixed(p.record.LongitudeDegrees()) + "," + fixed(p.record.LatitudeDegrees()) +
                  ",0")
            .Layout("\n");
    xml.Layout("        ").End().Layout("\n      ").End().Layout("\n    ").End();
    xml.Layout("\n  ").End().Layout("\n").End();
    return xml.Finish();
}

// times and speeds are arrays parallel to the coordinates: entry i of each belongs to point i, so
// all three must grow together in the loop.
std::string geojson(const std::vector<TrackPoint>& points, const std::string& name) {
    std::string coords, times, speeds;
    for (size_t i = 0; i < points.size(); ++i) {
        const TrackPoint& p = points[i];
        const char* sep = i == 0 ? "" : ", ";
        // The parentheses make a std::string first; without them two character pointers would be
        // added, which does not compile.
        coords += sep + ("[" + fixed(p.record.LongitudeDegrees()) + ", " +
                         fixed(p.record.LatitudeDegrees()) + "]");
        times += sep + json_string(iso_utc(p.time));
        speeds += sep + json_string(p.record.SpeedText());
    }
    return "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\",\n"
           " \"properties\": {\"name\": " +
           json_string(name) + ",\n  \"times\": [" + times + "],\n  \"speeds\": [" + speeds +
           "]},\n \"geometry\": {\"type\": \"LineString\", \"coordinates\": [" + coords + "]}}]}\n";
}

std::string csv(const std::vector<TrackPoint>& points) {
    std::string out = "time,lat_wgs84,lng_wgs84,lat_gcj02,lng_gcj02,speed\n";
    for (const TrackPoint& p : points) {
        double lat = 0, lng = 0;
        zolp::gps::wgs84_to_gcj02(p.record.LatitudeDegrees(), p.record.LongitudeDegrees(), &lat,
                                  &lng);
        // The speed alone is quoted, being free text from the record; the other fields are
        // formatted here and hold no commas.
        out += iso_utc(p.time) + "," + fixed(p.record.LatitudeDegrees()) + "," +
               fixed(p.record.LongitudeDegrees()) + "," + fixed(lat) + "," + fixed(lng) + "," +
               csv_field(p.record.SpeedText()) + "\n";
    }
    return out;
}

}  // namespace

std::string iso_utc(uint32_t time) {
    const time_t t = static_cast<time_t>(time);
    struct tm f {};
    // The reentrant form, since gmtime shares one buffer between threads.
    gmtime_r(&t, &f);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &f);
    return text;
}

TrackRead read_track_points(const std::vector<std::string>& files) {
    using namespace zolp::block;
    // This is the exporter's TrackRead, which hides the one of zolp::block in spite of the using
    // directive; that is why the block one is spelled out in full below.
    TrackRead out;
    for (const std::string& path : files) {
        const int fd = zolp::file_open_read(path.c_str());
        BlockFileLayout layout;
        TBlockIndexHeader track_header{};
        std::vector<TM_APP_BUSINFO> track;
        bool loaded = false;
        // The checks run in this order and stop at the first failure: a file that ends before the
        // track's offset is not searched for one. The descriptor is closed either way.
        if (fd >= 0) {
            loaded =
                zolp::file_size(fd) >= static_cast<int64_t>(kPositionTrackOffset) &&
                read_layout(fd, &layout) &&
                read_position_track(fd, &track_header, &track) == zolp::block::TrackRead::kLoaded;
            zolp::file_close(fd);
        }
        // A file that cannot be opened counts here too, and the remaining files are still read.
        if (!loaded) {
            ++out.without_track;
            continue;
        }
        // Records are numbered like the index entries; each belongs to its entry's key frame.
        const int64_t start = static_cast<int32_t>(layout.index_header.nStart);
        for (size_t i = 0; i < layout.entries.size(); ++i) {
            const index_entry_st& e = layout.entries[i];
            // Both numbers are taken as signed 32-bit and subtracted in 64 bits, so the difference
            // cannot overflow. With the index starting at 100 and the track at 98, entry 0 belongs
            // to record 2.
            const int64_t at =
                start + static_cast<int64_t>(i) - static_cast<int32_t>(track_header.nStart);
            // Entries with no offset or no matching record are passed over without being counted.
            if (e.nOffset == 0 || at < 0 || at >= static_cast<int64_t>(track.size())) continue;
            const TM_APP_BUSINFO& r = track[static_cast<size_t>(at)];
            // Both must be zero: a point on the equator or on the prime meridian has one zero and
            // goes on to the range check.
            if (r.nLatitude == 0 && r.nLongitude == 0) {
                ++out.no_fix;
                continue;
            }
            if (!is_position(r)) {
                ++out.out_of_range;
                continue;
            }
            // The time is that of the index entry, converted to UTC, and not one from the record.
            out.points.push_back({block_time_to_utc(e.nTime), r});
        }
    }
    if (out.out_of_range > 0)
        zolp::debug_printf(
            "export: %d position records left out: latitude above 90 or longitude above 180 "
            "degrees\r\n",
            out.out_of_range);
    return out;
}

std::string format_track(const std::vector<TrackPoint>& points, TrackFormat format,
                         const std::string& name) {
    // CSV has no place for the name and ignores it. A value outside the enum gives CSV as well.
    switch (format) {
        case TrackFormat::kGpx:
            return gpx(points, name);
        case TrackFormat::kKml:
            return kml(points, name);
        case TrackFormat::kGeoJson:
            return geojson(points, name);
        case TrackFormat::kSvg:
            return route_svg(points, name);
        case TrackFormat::kCsv:
        default:
            return csv(points);
    }
}

}  // namespace zolp::exporter
