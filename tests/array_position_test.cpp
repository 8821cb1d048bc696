// The position report: the WGS-84 to GCJ-02 offset, the JSON text of a record, and how the
// block-array player loads a block file's track and answers from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/export/position_report.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"
#include "playsdk/player/block_array_rec.h"
#include "support/temp_dir.h"

namespace {

using namespace zolp::block;

TM_APP_BUSINFO record(uint32_t lat_units, uint32_t lng_units, const char* speed, size_t speed_len) {
    TM_APP_BUSINFO r;
    std::memset(&r, 0, sizeof(r));
    r.nLatitude = lat_units;
    r.nLongitude = lng_units;
    std::memcpy(r.szSpeed, speed, speed_len);
    return r;
}

std::string coord(double v) {
    char t[64];
    std::snprintf(t, sizeof(t), "%9.14f", v);
    return t;
}

std::string expected_json(const std::string& lat, const std::string& lng,
                          const std::string& speed) {
    return "{\n   \"direction\" : \"0\",\n   \"lat\" : \"" + lat + "\",\n   \"lng\" : \"" + lng +
           "\",\n   \"machNo\" : \"\",\n   \"speed\" : \"" + speed + "\"\n}\n";
}

TEST(PositionReport, TextOfARecordOutsideTheBox) {
    // Longitude 10 degrees lies outside: the coordinates pass unconverted.
    const std::string text = zolp::gps::position_json(record(50 * 60000, 10 * 60000, "45", 2));
    const std::string example =
        "{\n"
        "   \"direction\" : \"0\",\n"
        "   \"lat\" : \"50.00000000000000\",\n"
        "   \"lng\" : \"10.00000000000000\",\n"
        "   \"machNo\" : \"\",\n"
        "   \"speed\" : \"45\"\n"
        "}\n";
    EXPECT_EQ(text.size(), 126u);
    EXPECT_EQ(text, example);

    // Zero coordinates give sixteen characters each; a speed field without a zero byte gives all
    // its 32 characters.
    const char full[] = "0123456789abcdefghijklmnopqrstuv";
    EXPECT_EQ(zolp::gps::position_json(record(0, 0, full, 32)),
              expected_json("0.00000000000000", "0.00000000000000", full));
}

TEST(PositionReport, BoxBoundsCountAsInside) {
    struct Case {
        uint32_t lat_units, lng_units;
        bool inside;
    };
    const Case cases[] = {
        {3349626, 4320240, true},   // 55.8271 N, 72.004 E: both bounds, inside
        {3349626, 4320239, false},  // one unit west of the bound
        {3349627, 4320240, false},  // one unit north
        {49758, 8270082, true},     // 0.8293 N, 137.8347 E
        {49757, 8270082, false},    // one unit south
        {49758, 8270083, false},    // one unit east
    };
    for (const Case& c : cases) {
        const TM_APP_BUSINFO r = record(c.lat_units, c.lng_units, "1", 1);
        const double lat = r.LatitudeDegrees(), lng = r.LongitudeDegrees();
        EXPECT_EQ(zolp::gps::inside_china_box(lat, lng), c.inside) << lat << "," << lng;
        double out_lat = 0, out_lng = 0;
        zolp::gps::wgs84_to_gcj02(lat, lng, &out_lat, &out_lng);
        EXPECT_EQ(out_lat != lat || out_lng != lng, c.inside) << lat << "," << lng;
        if (!c.inside) {
            EXPECT_EQ(zolp::gps::position_json(r), expected_json(coord(lat), coord(lng), "1"));
        }
    }
}

TEST(PositionReport, OffsetMatchesASeparateImplementation) {
    // From tests/oracle/gcj02.py, the published formula written again in Python.
    struct Case {
        double lat, lng, gcj_lat, gcj_lng;
    };
    const Case cases[] = {
        {22.5431, 114.0579, 22.540382814222461, 114.06301399856547},
        {39.9042, 116.4074, 39.905603343165069, 116.41364225378803},
        {31.2304, 121.4737, 31.228457737577269, 121.47822305927693},
        {55.8271, 72.004, 55.827322518951796, 72.009447152181238},
        {0.8293, 137.8347, 0.82959997993844048, 137.83717290661517},
        {30.0, 105.0, 29.997324375217286, 105.00300555813327},
        {45.75, 126.65, 45.751965555143776, 126.65598759031859},
    };
    for (const Case& c : cases) {
        double lat = 0, lng = 0;
        zolp::gps::wgs84_to_gcj02(c.lat, c.lng, &lat, &lng);
        EXPECT_NEAR(lat, c.gcj_lat, 1e-11) << c.lat << "," << c.lng;
        EXPECT_NEAR(lng, c.gcj_lng, 1e-11) << c.lat << "," << c.lng;
    }
}

// A file that reaches the track area: `header` (count, end, start) and then `records` whole
// records and `tail` bytes of one more.
void write_track_file(const std::string& path, const TBlockIndexHeader& header,
                      const std::vector<TM_APP_BUSINFO>& records, size_t tail = 0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes(kIndexHeaderSize + records.size() * kBusInfoSize + tail, 0);
    header.Serialize(bytes.data());
    for (size_t i = 0; i < records.size(); ++i)
        records[i].Serialize(bytes.data() + kIndexHeaderSize + i * kBusInfoSize);
    ASSERT_EQ(std::fseek(f, kPositionTrackOffset, SEEK_SET), 0);  // sparse up to the track
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

std::vector<TM_APP_BUSINFO> speeds(std::initializer_list<const char*> texts) {
    std::vector<TM_APP_BUSINFO> out;
    for (const char* t : texts) out.push_back(record(0, 0, t, std::strlen(t)));
    return out;
}

// The speed text of the player's current record, or "" when it answers 0.
std::string current_speed(CBlockArrayRec& player) {
    char buf[512];
    std::memset(buf, 0, sizeof(buf));
    if (player.GetPosition(buf) == 0) return "";
    const std::string text(buf);
    const size_t at = text.find("\"speed\" : \"") + 11;
    return text.substr(at, text.find('"', at) - at);
}

TEST(PositionReport, TrackLoadsReplaceOrKeepTheTrack) {
    zolp_test::TempDir dir;
    CBlockArrayRec player;
    char untouched[8] = "xxxxxxx";
    EXPECT_EQ(player.GetPosition(untouched), 0);  // nothing loaded yet
    EXPECT_STREQ(untouched, "xxxxxxx");

    struct Step {
        const char* what;
        TBlockIndexHeader header;  // count, end, start
        std::vector<TM_APP_BUSINFO> records;
        size_t tail;
        int32_t scan_position;
        size_t count_after;
        const char* speed_after;  // of the record at the scan position; "" for none
    };
    const std::vector<Step> steps = {
        {"consistent", {3, 3, 0}, speeds({"10", "11", "12"}), 0, 1, 3, "11"},
        {"count differs: previous track kept",
         {4, 3, 0},
         speeds({"20", "21", "22"}),
         0,
         2,
         3,
         "12"},
        {"numbers from 5", {2, 7, 5}, speeds({"30", "31"}), 0, 6, 2, "31"},
        // Consistent, and announcing no records: the earlier file's track goes.
        {"end before start: cleared", {0xFFFFFFFEu, 3, 5}, {}, 0, 5, 0, ""},
        {"cut short by the end of the file", {3, 3, 0}, speeds({"40", "41"}), 40, 1, 2, "41"},
        {"index past the records", {2, 2, 0}, speeds({"50", "51"}), 0, 2, 2, ""},
        {"empty track", {0, 0, 0}, {}, 0, 0, 0, ""},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const std::string path = dir.file("track" + std::to_string(i) + ".tmm");
        write_track_file(path, s.header, s.records, s.tail);
        int fd = zolp::file_open_read(path.c_str());
        ASSERT_GE(fd, 0);
        zolp::DebugCapture capture;
        EXPECT_TRUE(player.LoadBusInfo(fd, s.scan_position)) << s.what;
        zolp::file_close(fd);
        EXPECT_EQ(player.GetBusInfoIndex(), static_cast<uint32_t>(s.scan_position)) << s.what;
        EXPECT_EQ(player.GetBusInfoCount(), s.count_after) << s.what;
        EXPECT_EQ(current_speed(player), s.speed_after) << s.what;
        EXPECT_EQ(capture.contains("track cut short, 2 of 3 records"), s.tail != 0) << s.what;
    }

    // A file that ends before the track area keeps the track too.
    const std::string short_file = dir.file("short.tmm");
    write_track_file(dir.file("again.tmm"), {2, 2, 0}, speeds({"60", "61"}));
    int fd = zolp::file_open_read(dir.file("again.tmm").c_str());
    ASSERT_TRUE(player.LoadBusInfo(fd, 0));
    zolp::file_close(fd);
    ASSERT_TRUE(zolp_test::write_text(short_file, "not a track"));
    fd = zolp::file_open_read(short_file.c_str());
    EXPECT_TRUE(player.LoadBusInfo(fd, 1));
    zolp::file_close(fd);
    EXPECT_EQ(current_speed(player), "61");
}

TEST(PositionReport, PlayerWritesTheTextWithoutATerminatingZero) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("one.tmm");
    write_track_file(path, {1, 1, 0}, {record(50 * 60000, 10 * 60000, "45", 2)});
    CBlockArrayRec player;
    int fd = zolp::file_open_read(path.c_str());
    ASSERT_TRUE(player.LoadBusInfo(fd, 0));
    zolp::file_close(fd);
    char buf[200];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(player.GetPosition(nullptr), 0);
    ASSERT_EQ(player.GetPosition(buf), 1);
    EXPECT_EQ(std::string(buf, 126),
              zolp::gps::position_json(record(50 * 60000, 10 * 60000, "45", 2)));
    EXPECT_EQ(buf[126], '#');
}

}  // namespace
