// The track export extension through the public header: every format parsed back with the
// coordinates and times of the tracks written, fix-less records counted, refusals.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;
using zolp_test::ArrayDesc;
using zolp_test::TempDir;

// Writes small block files with a position track, opens them through the exported calls, exports
// the track and compares the result with what the writer reported. Small parsers turn each format
// back into a common list of points, so one parameterised test can check GPX, KML, GeoJSON and CSV
// alike. Separate tests patch the speed text inside a file, give files names in several encodings,
// and try exports that must be refused. Where xmllint is installed the XML formats are validated
// too; otherwise those tests end as skipped after their other checks.
struct Point {
    double lat = 0, lng = 0;
    std::string time;
};

// Formats Unix seconds as UTC, so the result does not depend on the machine's time zone. The text
// has 20 characters, for example 1970-01-01T00:00:00Z for 0, and fits the buffer with its
// terminator.
std::string iso(uint32_t t) {
    const time_t v = static_cast<time_t>(t);
    struct tm f {};
    gmtime_r(&v, &f);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &f);
    return text;
}

// What the writer put in the files: one point per key frame with a fix.
std::vector<Point> written_points(const std::vector<zw::BlockInfo>& infos) {
    std::vector<Point> out;
    for (const zw::BlockInfo& info : infos)
        for (size_t i = 0; i < info.track.size(); ++i) {
            const TM_APP_BUSINFO& r = info.track[i];
            // A record counts as having no fix only when both values are zero; a point on the
            // equator or the zero meridian is kept.
            if (r.nLatitude == 0 && r.nLongitude == 0) continue;
            // Record i of the track belongs to index entry i, which holds its time. That time is
            // stored shifted by kTimeBaseOffset, so the offset comes off before it is formatted as
            // Unix time.
            out.push_back({r.LatitudeDegrees(), r.LongitudeDegrees(),
                           iso(info.entries[i].nTime - zolp::block::kTimeBaseOffset)});
        }
    return out;
}

std::vector<Point> parse_gpx(const std::string& text) {
    std::vector<Point> out;
    // The pattern wants lat before lon and the time straight after the tag. A point laid out
    // differently is not matched, and shows up as a wrong count in the caller.
    const std::regex pt("<trkpt lat=\"([-0-9.]+)\" lon=\"([-0-9.]+)\"><time>([^<]+)</time>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pt); it != std::sregex_iterator();
         ++it)
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    return out;
}

std::vector<Point> parse_kml(const std::string& text) {
    std::vector<Point> out;
    // KML puts longitude first, so the groups are swapped when the point is built. The whole line
    // must match, with a height of 0, which keeps other lines of the document out. No time is read
    // here.
    const std::regex pt(R"(^\s*([-0-9.]+),([-0-9.]+),0\s*$)");
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, pt)) out.push_back({std::stod(m[2]), std::stod(m[1]), ""});
    return out;
}

std::vector<Point> parse_geojson(const std::string& text) {
    std::vector<Point> out;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // Text that is not valid JSON gives an empty list, which the callers' size checks turn into a
    // failure.
    if (!Json::parseFromStream(builder, in, &root, &errors)) return out;
    const Json::Value& feature = root["features"][0];
    // Positions are [longitude, latitude] pairs, and the times sit in a parallel array under
    // properties with the same index.
    const Json::Value& coords = feature["geometry"]["coordinates"];
    for (Json::ArrayIndex i = 0; i < coords.size(); ++i)
        out.push_back({coords[i][1].asDouble(), coords[i][0].asDouble(),
                       feature["properties"]["times"][i].asString()});
    return out;
}

std::vector<Point> parse_csv(const std::string& text) {
    std::vector<Point> out;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) f.push_back(field);
        // The split knows nothing of quotes: a comma inside a quoted field makes seven parts and
        // the row is dropped. Use this parser only on tracks whose texts hold no comma.
        if (f.size() == 6) out.push_back({std::stod(f[1]), std::stod(f[2]), f[0]});
    }
    return out;
}

// A block file of one second (25 pictures, no sound) with its position track.
bool write_second_with_track(const std::string& path) {
    zw::BlockSpec spec;
    spec.media.frame_count = 25;
    spec.media.audio = zw::AudioKind::kNone;
    spec.position_track = true;
    return zw::write_block_file(path, spec, nullptr);
}

// The text of every <tag> element, unescaped.
std::vector<std::string> xml_elements(const std::string& text, const std::string& tag) {
    std::vector<std::string> out;
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    // Only a bare opening tag is found, not one with attributes. An element that is never closed
    // ends the search.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        std::string v = text.substr(at + open.size(), end - at - open.size());
        // &amp; must be replaced last. Were it first, the escaped text &amp;lt; would become &lt;
        // and then a bare <, instead of stopping at &lt;.
        for (const auto& [ref, ch] :
             {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
            for (size_t r = v.find(ref); r != std::string::npos; r = v.find(ref, r + 1))
                v.replace(r, ref.size(), ch);
        out.push_back(v);
    }
    return out;
}

// The GeoJSON feature's name, parsed.
std::vector<std::string> geojson_names(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &root, &errors)) return {};
    return {root["features"][0]["properties"]["name"].asString()};
}

// One format under test: the name becomes the test's suffix, and times is false where the parser
// leaves the time empty.
struct FormatCase {
    const char* name;
    int format;
    std::vector<Point> (*parse)(const std::string&);
    bool times;
};

class TrackFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TrackFormats, ParsedBackGivesTheTrackWritten) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::vector<std::string> files = zw::route_file_names(dir.file("drive.tmm"), 3);
    zw::BlockSpec spec;
    spec.media.frame_count = 75;  // 3 key frames per file
    spec.media.audio = zw::AudioKind::kNone;
    spec.position_track = true;
    spec.route_from = {0.0, 0.0};  // the first record has no fix
    std::vector<zw::BlockInfo> infos;
    ASSERT_TRUE(zw::write_block_route(files, spec, &infos));
    ArrayDesc desc;
    for (const zw::BlockInfo& info : infos) {
        // The array takes Unix times, so the block file's time base is removed here as in
        // written_points.
        const DWORD begin = info.file_info.StartTime() - zolp::block::kTimeBaseOffset;
        // The number of tables already added serves as the index of the next file, which keeps
        // files and infos in step.
        desc.add(files[desc.tables.size()], begin, begin + 4);
    }
    long h = 0;
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, h, nullptr, nullptr), 1);
    const std::string out = dir.file("track.out");
    int skipped = -1;
    const std::vector<Point> want = written_points(infos);
    // Three files with 3 key frames each give 9 records; the first one, at 0,0, has no fix, which
    // leaves 8 points and 1 skipped.
    ASSERT_EQ(want.size(), 8u);
    EXPECT_EQ(ZOLP_ExportTrack(h, out.c_str(), c.format, &skipped), 8);
    EXPECT_EQ(skipped, 1);
    const std::vector<uint8_t> bytes = zolp_test::read_all(out);
    const std::string text(bytes.begin(), bytes.end());
    // The same text from memory, with the size protocol.
    const int need = ZOLP_GetTrackText(h, c.format, nullptr, 0);
    // The size asked for includes the terminating zero, hence one more than the exported file's
    // length.
    ASSERT_EQ(need, static_cast<int>(text.size() + 1));
    std::vector<char> buffer(static_cast<size_t>(need));
    EXPECT_EQ(ZOLP_GetTrackText(h, c.format, buffer.data(), need), need);
    EXPECT_EQ(std::string(buffer.data()), text);
    ZOLP_CloseFile(h);

    const bool xml = c.format != ZOLP_TRACK_GEOJSON && c.format != ZOLP_TRACK_CSV;
    const bool xmllint = zolp_test::have_tool("xmllint");
    if (xml && xmllint) {
        EXPECT_EQ(std::system(("xmllint --noout '" + out + "'").c_str()), 0);
    }
    const std::vector<Point> got = c.parse(text);
    // This has to stop the test on a mismatch, because the loop below indexes both lists by the
    // same i.
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
        // A billionth of a degree is about 0.1 mm on the ground, so coordinates printed with too
        // few decimals fail here.
        EXPECT_NEAR(got[i].lat, want[i].lat, 1e-9) << i;
        EXPECT_NEAR(got[i].lng, want[i].lng, 1e-9) << i;
        if (c.times) {
            EXPECT_EQ(got[i].time, want[i].time) << i;
        }
    }
    // The skip comes last so that every other check has run; it does not hide a failure already
    // recorded.
    if (xml && !xmllint) GTEST_SKIP() << "xmllint is not installed: the XML was not validated";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TrackFormats,
    ::testing::Values(FormatCase{"gpx", ZOLP_TRACK_GPX, parse_gpx, true},
                      FormatCase{"kml", ZOLP_TRACK_KML, parse_kml, false},
                      FormatCase{"geojson", ZOLP_TRACK_GEOJSON, parse_geojson, true},
                      FormatCase{"csv", ZOLP_TRACK_CSV, parse_csv, true}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Overwrites the speed text in the finished file, then looks for the escaped form that each output
// format needs.
TEST(Track, SpeedTextIsEscapedForEachFormat) {
    TempDir dir;
    const std::string src = dir.file("drive.tmm");
    ASSERT_TRUE(write_second_with_track(src));
    // Put markup, a quote, a comma and a byte that is not ASCII into the one speed text.
    {
        // This mode updates the file in place; a mode that truncates would destroy the rest of the
        // block file.
        FILE* f = std::fopen(src.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // Eight characters plus the terminator make 9 bytes. The terminator is written as well, so
        // nothing of the old text is left behind the new one.
        const char speed[] = "<b>\"9,\xB0&";
        ASSERT_EQ(std::fseek(f,
                             zolp::block::kPositionTrackOffset + zolp::block::kIndexHeaderSize +
                                 zolp::block::kSpeedTextOffset,
                             SEEK_SET),
                  0);
        ASSERT_EQ(std::fwrite(speed, 1, sizeof(speed), f), sizeof(speed));
        // Closing flushes the patched bytes to disk before the library opens the file.
        std::fclose(f);
    }
    long h = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h, 0, nullptr, nullptr), 1);
    // Asks for the size first, then fills a buffer of that size. A size of 0 gives an empty
    // string, so the searches below fail with a plain message.
    auto text = [&](int format) {
        std::vector<char> b(static_cast<size_t>(ZOLP_GetTrackText(h, format, nullptr, 0)));
        if (b.empty()) return std::string();
        ZOLP_GetTrackText(h, format, b.data(), static_cast<int>(b.size()));
        return std::string(b.data());
    };
    // The lone byte 0xB0 is neither UTF-8 nor GBK: it becomes U+FFFD in the XML and JSON texts.
    EXPECT_NE(text(ZOLP_TRACK_GPX).find("speed &lt;b&gt;&quot;9,\xEF\xBF\xBD&amp;</desc>"),
              std::string::npos)
        << text(ZOLP_TRACK_GPX);
    EXPECT_EQ(parse_geojson(text(ZOLP_TRACK_GEOJSON)).size(), 1u);
    EXPECT_NE(text(ZOLP_TRACK_GEOJSON).find("\"<b>\\\"9,\xEF\xBF\xBD&\""), std::string::npos)
        << text(ZOLP_TRACK_GEOJSON);
    // In CSV the field is quoted and its inner quote doubled, while the byte 0xB0 passes through
    // unchanged, unlike in the other two formats.
    EXPECT_NE(text(ZOLP_TRACK_CSV).find(",\"<b>\"\"9,\xB0&\"\n"), std::string::npos);
    ZOLP_CloseFile(h);
}

// The first file's name names the track. Recorders name files in UTF-8 or, on Chinese Windows,
// in GBK; either is written as UTF-8 text (not a reference per byte, not one escape per byte),
// and a byte that is neither becomes U+FFFD.
TEST(Track, NonAsciiFileNamesAreWrittenAsUtf8InEveryFormat) {
    TempDir dir;
    const std::string src = dir.file("drive.tmm");
    ASSERT_TRUE(write_second_with_track(src));
    struct NameCase {
        const char* what;
        std::string bytes;  // the file's name on disk
        std::string utf8;   // the name the track gives
    } names[] = {
        {"UTF-8", "\xE8\xBD\xA6 1.tmm", "\xE8\xBD\xA6 1.tmm"},                // 车 1
        {"GBK", "\xB3\xB5\xC1\xBE 1.tmm", "\xE8\xBD\xA6\xE8\xBE\x86 1.tmm"},  // 车辆 1
        {"neither", "a\xFF<&b.tmm", "a\xEF\xBF\xBD<&b.tmm"},
    };
    // Hides the FormatCase of the parameterised test inside this function. The tag decides how the
    // name is read back: through xml_elements, or through geojson_names when it is null.
    struct FormatCase {
        const char* what;
        int format;
        const char* tag;  // the XML element that holds the name; null for GeoJSON
    } formats[] = {
        {"gpx", ZOLP_TRACK_GPX, "name"},
        {"kml", ZOLP_TRACK_KML, "name"},
        {"svg", ZOLP_TRACK_SVG, "title"},
        {"geojson", ZOLP_TRACK_GEOJSON, nullptr},
    };
    const bool xmllint = zolp_test::have_tool("xmllint");
    for (const NameCase& n : names) {
        const std::string path = dir.file(n.bytes);
        // A hard link gives the same recording another name without writing it again, and takes
        // the name's bytes as they are.
        ASSERT_EQ(::link(src.c_str(), path.c_str()), 0) << n.what;
        long h = 0;
        ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), h, 0, nullptr, nullptr), 1) << n.what;
        for (const FormatCase& f : formats) {
            const std::string out = dir.file(std::string("name.") + f.what);
            ASSERT_GE(ZOLP_ExportTrack(h, out.c_str(), f.format, nullptr), 1) << n.what << f.what;
            const std::vector<uint8_t> bytes = zolp_test::read_all(out);
            const std::string text(bytes.begin(), bytes.end());
            const std::vector<std::string> got =
                f.tag != nullptr ? xml_elements(text, f.tag) : geojson_names(text);
            // Without this check an output that holds no name at all would pass, since the loop
            // below would have nothing to compare.
            ASSERT_FALSE(got.empty()) << n.what << " " << f.what << "\n" << text;
            for (const std::string& name : got) EXPECT_EQ(name, n.utf8) << n.what << " " << f.what;
            if (f.tag != nullptr && xmllint) {
                EXPECT_EQ(std::system(("xmllint --noout '" + out + "'").c_str()), 0)
                    << n.what << " " << f.what;
            }
        }
        ZOLP_CloseFile(h);
    }
    if (!xmllint) GTEST_SKIP() << "xmllint is not installed: the XML was not validated";
}

TEST(Track, RefusedWithoutATrackOrOverItsSource) {
    TempDir dir;
    const std::string rec = dir.file("rec.tmm"), bare = dir.file("bare.tmm"),
                      tracked = dir.file("tracked.tmm"), out = dir.file("out.gpx");
    zw::RecordingSpec rspec;
    rspec.media.frame_count = 25;
    ASSERT_TRUE(zw::write_recording(rec, rspec, nullptr));
    zw::BlockSpec bspec;
    bspec.media.frame_count = 25;
    ASSERT_TRUE(zw::write_block_file(bare, bspec, nullptr));
    // The same spec is used again with the track switched on, so the two block files differ in
    // that setting alone.
    bspec.position_track = true;
    ASSERT_TRUE(zw::write_block_file(tracked, bspec, nullptr));
    long hr = 0, hb = 0, ht = 0;
    ASSERT_EQ(ZOLP_OpenFile(rec.c_str(), hr, nullptr, nullptr), 1);
    ASSERT_EQ(ZOLP_OpenBlockFile(bare.c_str(), hb, 0, nullptr, nullptr), 1);
    ASSERT_EQ(ZOLP_OpenBlockFile(tracked.c_str(), ht, 0, nullptr, nullptr), 1);
    // Taken before the refused calls, to prove afterwards that exporting a track over its own
    // source left the file untouched.
    const std::vector<uint8_t> before = zolp_test::read_all(tracked);
    struct Case {
        const char* what;
        long handle;
        const char* path;
        int format;
    } cases[] = {
        {"a recording", hr, out.c_str(), ZOLP_TRACK_GPX},
        {"a block file without track", hb, out.c_str(), ZOLP_TRACK_GPX},
        {"an unknown format", ht, out.c_str(), 7},
        {"a null path", ht, nullptr, ZOLP_TRACK_GPX},
        {"the source itself", ht, tracked.c_str(), ZOLP_TRACK_CSV},
        {"a made-up handle", 4242, out.c_str(), ZOLP_TRACK_GPX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZOLP_ExportTrack(c.handle, c.path, c.format, nullptr), -1) << c.what;
        // No refused call may leave an output file behind. The cases share one path, so a file
        // created by one would make the later ones fail too.
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.what;
    }
    // Asking for the text of a file without a track gives size 0, where the export call reports
    // -1.
    EXPECT_EQ(ZOLP_GetTrackText(hr, ZOLP_TRACK_CSV, nullptr, 0), 0);
    EXPECT_EQ(zolp_test::read_all(tracked), before);
    for (long h : {hr, hb, ht}) ZOLP_CloseFile(h);
}

}  // namespace
