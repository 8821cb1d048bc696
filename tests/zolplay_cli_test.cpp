// The zolplay tool on writer files: info, analyse, clip, headless play, the compressed path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using zolp_test::tool;
using zolp_test::ToolRun;

ToolRun zolplay(const std::string& args) {
    return tool("zolplay", args);
}

// The files `zolp-mkrec --files COUNT OUTPUT` writes, each quoted for the shell and followed by a
// space.
std::string quoted_parts(const std::string& output, int count) {
    std::string out;
    for (const std::string& name : zolp::writer::route_file_names(output, count))
        out += "'" + name + "' ";
    return out;
}

// A block file of `frames` pictures at 10 a second, a key frame every 10; with `track`, a
// position track too (a sparse file of about 256 MB).
bool write_small_block(const std::string& path, int frames, bool track = false) {
    zolp::writer::BlockSpec bspec;
    bspec.media.frame_count = frames;
    bspec.media.gop = 10;
    bspec.media.fps = 10;
    bspec.media.width = 176;
    bspec.media.height = 144;
    bspec.position_track = track;
    return zolp::writer::write_block_file(path, bspec, nullptr);
}

// A recording of `frames` 176x144 pictures at the writer's 25 a second.
bool write_small_recording(const std::string& path, int frames) {
    zolp::writer::RecordingSpec rspec;
    rspec.media.frame_count = frames;
    rspec.media.width = 176;
    rspec.media.height = 144;
    return zolp::writer::write_recording(path, rspec, nullptr);
}

TEST(Zolplay, InfoAnalyseClipAndHeadlessPlay) {
    zolp_test::TempDir dir;
    std::string rec = dir.file("rec.tmm");
    zolp::writer::RecordingSpec rspec;
    rspec.media.frame_count = 20;
    rspec.media.gop = 10;
    rspec.media.width = 176;
    rspec.media.height = 144;
    zolp::writer::RecordingInfo rinfo;
    ASSERT_TRUE(zolp::writer::write_recording(rec, rspec, &rinfo));
    std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 30));

    ToolRun info = zolplay("info '" + rec + "'");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("kind:        recording"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("key frames:  2\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("size:        176x144"), std::string::npos) << info.out;
    ToolRun binfo = zolplay("info '" + block + "'");
    EXPECT_NE(binfo.out.find("kind:        block file"), std::string::npos) << binfo.out;
    EXPECT_NE(binfo.out.find("key frames:  3\n"), std::string::npos) << binfo.out;

    ToolRun analyse = zolplay("analyse '" + rec + "'");
    EXPECT_EQ(analyse.status, 0) << analyse.out;
    EXPECT_TRUE(std::filesystem::exists(rec + ".txt"));

    // Block times 1700028800 + 0, 1, 2 (the block clock): local (UTC) 1700000000 + 0, 1, 2,
    // that is 2023-11-14 22:13:20 onwards.
    std::string clip = dir.file("clip.tmm");
    ToolRun cut = zolplay("clip '" + block + "' '" + clip +
                          "' --from '2023-11-14 22:13:20' --to '2023-11-14 22:13:22'");
    EXPECT_EQ(cut.status, 0) << cut.out;
    EXPECT_TRUE(std::filesystem::exists(clip));
    ToolRun refused = zolplay("clip '" + block + "' '" + dir.file("none.tmm") +
                              "' --from '2023-11-14 22:13:22' --to '2023-11-14 22:13:20'");
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.tmm")));

    ToolRun play = zolplay("--headless '" + rec + "'");
    EXPECT_EQ(play.status, 0) << play.out;
    EXPECT_NE(play.out.find("\n20 pictures shown"), std::string::npos) << play.out;
    ToolRun missing = zolplay("info '" + dir.file("missing.tmm") + "'");
    EXPECT_NE(missing.status, 0);
}

TEST(Zolplay, CompressedPlayOfABlockFile) {
    zolp_test::TempDir dir;
    std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 20));
    ToolRun play = zolplay("--compressed --headless '" + block + "'");
    EXPECT_EQ(play.status, 0) << play.out;
    EXPECT_NE(play.out.find("\n20 pictures shown"), std::string::npos) << play.out;
    ToolRun missing = zolplay("--compressed --headless '" + dir.file("missing.tmm") + "'");
    EXPECT_NE(missing.status, 0);
}

// The compressed path answers no file length (ZOLP_GetFileTime is 0 there): the progress
// gives the file's span from its first to its last key frame instead of "of 0s".
TEST(Zolplay, CompressedProgressGivesTheFilesLength) {
    zolp_test::TempDir dir;
    const std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 50));  // key frames at 0, 1, 2, 3 and 4 s
    ToolRun play = zolplay("--compressed --headless '" + block + "'");
    EXPECT_EQ(play.status, 0) << play.out;
    size_t lines = 0;
    for (size_t at = play.out.find("played "); at != std::string::npos;
         at = play.out.find("played ", at + 1)) {
        const size_t of = play.out.find(" of ", at);
        ASSERT_NE(of, std::string::npos) << play.out;
        EXPECT_EQ(std::strtoul(play.out.c_str() + of + 4, nullptr, 10), 4u) << play.out;
        ++lines;
    }
    EXPECT_GT(lines, 0u) << play.out;
}

TEST(Zolplay, MediaFileInfoAndHeadlessPlay) {
    zolp_test::TempDir dir;
    const std::string nvm = dir.file("sample.nvm");
    zolp::writer::MediaSpec spec;  // 50 CIF pictures at 25 a second, with the tone
    ASSERT_TRUE(zolp::writer::write_media_file(nvm, spec, nullptr));

    ToolRun info = zolplay("info '" + nvm + "'");
    EXPECT_EQ(info.status, 0) << info.out;
    for (const char* line : {"kind:        media file\n", "length:      2 s\n",
                             "size:        352x288\n", "stream 0: video h264 352x288 (played)\n",
                             "stream 1: audio aac 16000 Hz 1 channels (played)\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;

    ToolRun play = zolplay("--headless '" + nvm + "'");
    EXPECT_EQ(play.status, 0) << play.out;
    unsigned long shown = 0;
    const size_t at = play.out.rfind('\n', play.out.find(" pictures shown"));
    ASSERT_NE(at, std::string::npos) << play.out;
    shown = std::strtoul(play.out.c_str() + at + 1, nullptr, 10);
    // Real time on a busy machine may drop a few late pictures, never show more than there are.
    EXPECT_GE(shown, 40u) << play.out;
    EXPECT_LE(shown, 50u) << play.out;
}

// A media file plays by its content whatever its name; a file of no kind played says what it is.
TEST(Zolplay, MediaFilesPlayByTheirContentWhateverTheirName) {
    zolp_test::TempDir dir;
    zolp::writer::MediaSpec spec;
    spec.width = 176;
    spec.height = 144;
    spec.frame_count = 10;
    spec.fps = 10;
    for (const char* name : {"clip.mp4", "clip.mkv", "clip.tmm", "clip"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(zolp::writer::write_media_file(path, spec, nullptr)) << name;
        ToolRun info = zolplay("info '" + path + "'");
        EXPECT_EQ(info.status, 0) << name << "\n" << info.out;
        EXPECT_NE(info.out.find("kind:        media file\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("size:        176x144\n"), std::string::npos) << info.out;
        ToolRun play = zolplay("--headless '" + path + "'");
        EXPECT_EQ(play.status, 0) << name << "\n" << play.out;
        EXPECT_NE(play.out.find(" pictures shown"), std::string::npos) << play.out;
    }
    const std::string block = dir.file("block.bin"), notes = dir.file("notes.txt");
    ASSERT_TRUE(write_small_block(block, 10));
    ASSERT_TRUE(zolp_test::write_text(notes, "a few words, no pictures\n"));
    const struct {
        std::string file;
        std::string says;
    } refused[] = {
        {notes,
         "neither a recording nor a block file by its content, nor a media file: FFmpeg "
         "reads no video stream from it"},
        {block,
         "a block file by its content, but recordings and block files open only under "
         "names ending in .tmm"},
    };
    for (const auto& c : refused)
        for (const std::string& command : {std::string("info"), std::string("--headless")}) {
            ToolRun run = zolplay(command + " '" + c.file + "'");
            EXPECT_NE(run.status, 0) << command << " " << c.file << "\n" << run.out;
            EXPECT_NE(run.out.find("cannot open " + c.file + ": " + c.says), std::string::npos)
                << command << "\n"
                << run.out;
        }
}

// `sheet` takes several block files as one array, as ZOLP_ExportContactSheet does.
TEST(Zolplay, SheetOfAnArray) {
    zolp_test::TempDir dir;
    // Three files of two seconds, a key frame each second, one after another.
    ToolRun made = tool("zolp-mkrec",
                        "--block --files 3 --frames 20 --gop 10 --fps 10 --size "
                        "176x144 '" +
                            dir.file("drive.tmm") + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string files = quoted_parts(dir.file("drive.tmm"), 3);
    ToolRun sheet = zolplay("sheet " + files + "'" + dir.file("drive.png") + "' --every 1");
    EXPECT_EQ(sheet.status, 0) << sheet.out;
    EXPECT_NE(sheet.out.find("drive.png: 6 thumbnails"), std::string::npos) << sheet.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("drive.png")));
}

// Each writing command writes the format its output's name says, or refuses with the formats it
// writes and leaves nothing behind; a name without an extension gets the first.
TEST(Zolplay, OutputsAreWrittenInTheFormatTheirNameSays) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm"), drive = dir.file("drive.tmm");
    ASSERT_TRUE(write_small_recording(rec, 50));
    ASSERT_TRUE(write_small_block(drive, 30, true));
    const std::string mp4_brand("ftypisom", 8), mov_brand("ftypqt  ", 8);
    const struct {
        std::string command;
        std::string output;
        size_t at;          // where the file's signature starts
        std::string magic;  // empty: refused with `says`
        std::string says;
    } cases[] = {
        {"export '" + rec + "'", "out.mp4", 4, mp4_brand, ""},
        {"export '" + rec + "'", "out.MKV", 0, "\x1A\x45\xDF\xA3", ""},
        {"export '" + rec + "'", "out.mov", 4, mov_brand, ""},
        {"export '" + rec + "' -o", "out", 4, mp4_brand, ""},
        {"export '" + rec + "'", "out.avi", 0, "",
         "out.avi not written: export writes MP4 (.mp4), Matroska (.mkv) or QuickTime (.mov) "
         "files (the video as recorded); .avi is none of them"},
        {"sheet '" + rec + "'", "out.png", 0, "\x89PNG", ""},
        {"sheet '" + rec + "'", "out.jpg", 0, "\xFF\xD8\xFF", ""},
        {"sheet '" + rec + "'", "out.jpeg", 0, "\xFF\xD8\xFF", ""},
        {"sheet '" + rec + "'", "out.gif", 0, "",
         "sheet writes PNG (.png) or JPEG (.jpg, .jpeg) pictures; .gif is none of them"},
        {"route '" + drive + "'", "out.svg", 0, "<?xml", ""},
        {"route '" + drive + "'", "out.png", 0, "\x89PNG", ""},
        {"route '" + drive + "' -o", "out", 0, "<?xml", ""},
        {"route '" + drive + "'", "out.pdf", 0, "",
         "route writes SVG (.svg), PNG (.png) or JPEG (.jpg, .jpeg) pictures; .pdf is none of "
         "them"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file(c.output);
        const ToolRun run = zolplay(c.command + " '" + out + "'");
        if (c.magic.empty()) {
            EXPECT_NE(run.status, 0) << c.command << " " << c.output;
            EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.output;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.command << " " << c.output << "\n" << run.out;
        const std::vector<uint8_t> bytes = zolp_test::read_all(out);
        ASSERT_GE(bytes.size(), c.at + c.magic.size()) << c.output;
        EXPECT_EQ(std::string(bytes.begin() + c.at, bytes.begin() + c.at + c.magic.size()), c.magic)
            << c.command << " " << c.output;
        std::filesystem::remove(out);
    }
}

// A name given with -o is written in the format its extension says, or, when the extension
// names a format the command does not write (a container or picture FFmpeg knows, or another
// command's output), refused with the formats the command writes, exit 2, nothing written. An
// extension no one knows (".out") gets the command's first format.
TEST(Zolplay, ANameGivenWithOIsRefusedWhenItsExtensionNamesAnotherFormat) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm"), drive = dir.file("drive.tmm");
    ASSERT_TRUE(write_small_recording(rec, 50));
    ASSERT_TRUE(write_small_block(drive, 30, true));
    struct Written {
        size_t at;          // where the file's signature starts
        std::string magic;  // empty: refused
    };
    const Written no{0, ""}, mp4{4, std::string("ftypisom", 8)}, mkv{0, "\x1A\x45\xDF\xA3"},
        mov{4, std::string("ftypqt  ", 8)}, png{0, "\x89PNG"}, jpeg{0, "\xFF\xD8\xFF"},
        svg{0, "<?xml"};
    const struct {
        const char* name;
        std::string input;
        const char* writes;
    } commands[] = {
        {"export", rec,
         "export writes MP4 (.mp4), Matroska (.mkv) or QuickTime (.mov) files (the video as "
         "recorded)"},
        {"sheet", rec, "sheet writes PNG (.png) or JPEG (.jpg, .jpeg) pictures"},
        {"route", drive, "route writes SVG (.svg), PNG (.png) or JPEG (.jpg, .jpeg) pictures"},
    };
    const struct {
        const char* extension;
        Written export_, sheet, route;
    } rows[] = {
        {".avi", no, no, no},      {".ts", no, no, no},   {".webm", no, no, no},
        {".FLV", no, no, no},      {".bmp", no, no, no},  {".gif", no, no, no},
        {".webp", no, no, no},     {".tif", no, no, no},  {".mp4", mp4, no, no},
        {".MKV", mkv, no, no},     {".mov", mov, no, no}, {".png", no, png, png},
        {".jpeg", no, jpeg, jpeg}, {".svg", no, no, svg}, {".gpx", no, no, no},
        {".out", mp4, png, svg},   {"", mp4, png, svg},
    };
    for (const auto& row : rows) {
        for (const auto& command : commands) {
            const Written& want = std::string(command.name) == "export"  ? row.export_
                                  : std::string(command.name) == "sheet" ? row.sheet
                                                                         : row.route;
            const std::string out = dir.file(std::string("out") + row.extension);
            const std::string label = std::string(command.name) + " -o out" + row.extension;
            const ToolRun run =
                zolplay(std::string(command.name) + " '" + command.input + "' -o '" + out + "'");
            if (want.magic.empty()) {
                EXPECT_EQ(WEXITSTATUS(run.status), 2) << label << "\n" << run.out;
                EXPECT_NE(run.out.find(out + " not written: " + command.writes + "; " +
                                       row.extension + " is none of them"),
                          std::string::npos)
                    << label << "\n"
                    << run.out;
                // Nothing at all: the inputs are the folder's only files.
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                        std::filesystem::directory_iterator()),
                          2)
                    << label;
                std::filesystem::remove(out);  // the next case starts afresh even so
                continue;
            }
            EXPECT_EQ(run.status, 0) << label << "\n" << run.out;
            const std::vector<uint8_t> bytes = zolp_test::read_all(out);
            ASSERT_GE(bytes.size(), want.at + want.magic.size()) << label;
            EXPECT_EQ(
                std::string(bytes.begin() + want.at, bytes.begin() + want.at + want.magic.size()),
                want.magic)
                << label;
            std::filesystem::remove(out);
        }
    }
}

// The track's format comes from --format or from the extension of its -o name; when both name
// one and they differ, nothing is written and both are said.
TEST(Zolplay, TrackFormatAndOutputNameAgree) {
    zolp_test::TempDir dir;
    const std::string drive = dir.file("drive.tmm");
    ASSERT_TRUE(write_small_block(drive, 30, true));
    const struct {
        std::string format;  // the --format option, if any
        std::string output;
        std::string holds;  // what the file holds; empty: refused with `says`
        std::string says;
    } cases[] = {
        {"--format gpx", "out.kml", "",
         "out.kml not written: --format gpx asks for GPX, but the name's extension .kml says KML"},
        {"--format geojson", "out.CSV", "",
         "out.CSV not written: --format geojson asks for GeoJSON, but the name's extension .CSV "
         "says CSV"},
        {"--format csv", "out.gpx", "", "--format csv asks for CSV, but"},
        {"--format gpx", "out.mp4", "",
         "out.mp4 not written: track writes GPX (.gpx), KML (.kml), GeoJSON (.geojson) or CSV "
         "(.csv) files; .mp4 is none of them"},
        {"", "out.svg", "", "track writes GPX (.gpx)"},
        {"--format kml", "out.kml", "<kml xmlns", ""},
        {"--format gpx", "out.GPX", "<gpx version", ""},
        {"--format csv", "out.out", "time,lat_wgs84", ""},
        {"--format kml", "out", "<kml xmlns", ""},
        {"", "out.kml", "<kml xmlns", ""},
        {"", "out.geojson", "{\"type\": \"FeatureCollection\"", ""},
        {"", "out.csv", "time,lat_wgs84", ""},
        {"", "out.out", "", "usage: zolplay track FILE..."},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file(c.output);
        const std::string label = c.format + " -o " + c.output;
        const ToolRun run = zolplay("track '" + drive + "' " + c.format + " -o '" + out + "'");
        if (c.holds.empty()) {
            EXPECT_EQ(WEXITSTATUS(run.status), 2) << label << "\n" << run.out;
            EXPECT_NE(run.out.find(c.says), std::string::npos) << label << "\n" << run.out;
            EXPECT_FALSE(std::filesystem::exists(out)) << label;
            std::filesystem::remove(out);  // the next case starts afresh even so
            continue;
        }
        EXPECT_EQ(run.status, 0) << label << "\n" << run.out;
        const std::vector<uint8_t> bytes = zolp_test::read_all(out);
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(c.holds), std::string::npos)
            << label;
        std::filesystem::remove(out);
    }
}

TEST(Zolplay, ArrayOfARouteAndItsPositions) {
    zolp_test::TempDir dir;
    // Three files of one second each (one key frame) along the writer's default route.
    ToolRun made = tool("zolp-mkrec", "--block --track --files 3 --frames 25 --size 176x144 '" +
                                          dir.file("drive.tmm") + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string files = quoted_parts(dir.file("drive.tmm"), 3);

    ToolRun track = zolplay("position '" + dir.file("drive-2.tmm") + "'");
    EXPECT_EQ(track.status, 0) << track.out;
    // The second second of the route, its recorded and its GCJ-02 position, and its speed.
    EXPECT_NE(track.out.find("2023-11-14 22:13:21    22.54873333"), std::string::npos) << track.out;
    EXPECT_NE(track.out.find("22.546037"), std::string::npos) << track.out;

    ToolRun play = zolplay("array --headless " + files);
    EXPECT_EQ(play.status, 0) << play.out;
    EXPECT_NE(play.out.find("\n75 pictures shown"), std::string::npos) << play.out;
    // The progress line follows the position into the last file.
    EXPECT_NE(play.out.find("time 2023-11-14 22:13:22  speed 0  position 22.5"), std::string::npos)
        << play.out;
    ToolRun none = zolplay("array --headless '" + dir.file("missing.tmm") + "'");
    EXPECT_NE(none.status, 0);
}

// Every refusal says why, on standard error, with a non-zero exit status.
TEST(Zolplay, ErrorsSayWhy) {
    zolp_test::TempDir dir;
    const std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 30));
    const std::string rec = dir.file("rec.tmm");
    ASSERT_TRUE(write_small_recording(rec, 10));
    ASSERT_TRUE(zolp_test::write_text(dir.file("tiny.tmm"), "abc"));
    std::filesystem::create_symlink(block, dir.file("link.tmm"));
    const std::string drive = dir.file("drive.tmm");  // with a position track
    ASSERT_TRUE(write_small_block(drive, 30, true));
    zolp::writer::MediaSpec mspec;
    mspec.width = 176;
    mspec.height = 144;
    mspec.frame_count = 10;
    const std::string media = dir.file("clip.nvm");
    ASSERT_TRUE(zolp::writer::write_media_file(media, mspec, nullptr));
    const std::string q = "'" + block + "' ";
    const std::string times = " --from '2023-11-14 22:13:20' --to '2023-11-14 22:13:22'";
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"info '" + dir.file("missing.tmm") + "'", "missing.tmm: no such file"},
        {"info '" + dir.path() + "'", ": it is a directory"},
        {"info '" + dir.file("tiny.tmm") + "'", "file too small (3 bytes)"},
        {"--headless '" + dir.file("tiny.tmm") + "'", "file too small (3 bytes)"},
        {"analyse " + q, "it is a block file: analyse takes recordings"},
        {"clip " + q + q + times, "no clip: the output " + block + " is the input"},
        {"clip " + q + "'" + dir.file("link.tmm") + "'" + times, "link.tmm is the input"},
        {"clip '" + rec + "' '" + dir.file("x.tmm") + "'" + times,
         "is a recording: clips are cut from block files"},
        {"clip " + q + "'" + dir.file("x.tmm") + "' --from '2020-01-01' --to '2020-01-02'",
         "the times lie outside the file, which runs from 2023-11-14 22:13:20 to 2023-11-14 "
         "22:13:22"},
        {"clip " + q + "'" + dir.file("x.tmm") +
             "' --from '2023-11-14 22:13:21' --to '2023-11-14 22:13:21'",
         "the times lie on the same key frame"},
        {"clip " + q + "'" + dir.file("x.tmm") +
             "' --from '2023-11-14 22:13:22' --to '2023-11-14 22:13:20'",
         "the start lies after the end"},
        {"clip " + q + "'" + dir.file("none/x.tmm") + "'" + times,
         "cannot write " + dir.file("none/x.tmm") + ": "},
        // The library's own reasons, for what only it can tell.
        {"export " + q + "'" + dir.file("x.mp4") + "' --from 2020-01-01 --to 2020-01-02",
         "x.mp4 not written: no picture lies in the range"},
        {"export '" + media + "' '" + dir.file("x.mp4") + "'",
         "not written: a media file is not read by ZOLP_ExportMp4"},
        {"sheet '" + media + "' '" + dir.file("x.png") + "'",
         "not written: a media file is not read by ZOLP_ExportContactSheet"},
        {"track " + q + "--format gpx", "track not written: " + block + " has no position track"},
        {"track '" + drive + "' --format gpx -o '" + dir.file("none/x.gpx") + "'",
         "not written: cannot create a file in " + dir.file("none") +
             ": No such file or directory"},
        {"route '" + drive + "' '" + dir.file("none/x.svg") + "'",
         "not written: cannot create a file in " + dir.file("none")},
        {"--headless --compressed '" + rec + "'",
         "it is a recording: --compressed plays block files"},
        {"--headless --compressed '" + media + "'", media + " is not a block file"},
        {"--seconds -1 " + q, "--seconds needs a positive number"},
        {"--seconds 2x " + q, "--seconds needs a positive number"},
    };
    for (const auto& c : cases) {
        const ToolRun run = zolplay(c.args);
        EXPECT_NE(run.status, 0) << c.args;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
    }
    for (const char* name : {"x.tmm", "x.mp4", "x.png"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_EQ(std::filesystem::file_size(block), std::filesystem::file_size(dir.file("link.tmm")));
}

// Clip times the block clock cannot hold are taken as the file's ends; `info` shows the
// block file's size and the length of its pictures.
TEST(Zolplay, FarClipTimesAndBlockFileInfo) {
    zolp_test::TempDir dir;
    const std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 40));  // 4 s of pictures at 10 a second
    const std::string clip = dir.file("clip.tmm");
    const ToolRun cut = zolplay("clip '" + block + "' '" + clip +
                                "' --from '1900-01-01 00:00:00' --to '2200-01-01 00:00:00'");
    EXPECT_EQ(cut.status, 0) << cut.out;
    const ToolRun info = zolplay("info '" + clip + "'");
    EXPECT_EQ(info.status, 0) << info.out;
    for (const char* line : {"key frames:  4\n", "size:        176x144\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
    const ToolRun source = zolplay("info '" + block + "'");
    EXPECT_NE(source.out.find("length:      4.00 s of pictures (first to last key frame: 3 s)\n"),
              std::string::npos)
        << source.out;
    EXPECT_EQ(info.out.find("indexed:"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("0x0"), std::string::npos) << info.out;
}

// The tools' own version and help; progress off a terminal comes as plain lines.
// `info` names the file's clock once and gives every time as the local time the viewer shows;
// it tells the coding of the pictures, the sound and a block file's position track.
TEST(Zolplay, InfoNamesTheClockAndTellsCodingSoundAndTrack) {
    zolp_test::TempDir dir;
    namespace zw = zolp::writer;
    zw::MediaSpec media;
    media.width = 176;
    media.height = 144;
    media.frame_count = 20;
    zw::RecordingSpec rec;
    rec.media = media;
    ASSERT_TRUE(zw::write_recording(dir.file("rec.tmm"), rec, nullptr));
    rec.media.codec = zw::VideoCodec::kH265;
    ASSERT_TRUE(zw::write_recording(dir.file("rec265.tmm"), rec, nullptr));
    zw::BlockSpec hevc;
    hevc.media = media;
    hevc.media.codec = zw::VideoCodec::kH265;
    hevc.media.audio = zw::AudioKind::kNone;
    ASSERT_TRUE(zw::write_block_file(dir.file("hevc.tmm"), hevc, nullptr));
    zw::BlockSpec tracked;
    tracked.media = media;
    tracked.position_track = true;
    zw::BlockInfo tracked_info;
    ASSERT_TRUE(zw::write_block_file(dir.file("tracked.tmm"), tracked, &tracked_info));
    const std::string records = std::to_string(tracked_info.track.size());
    const struct {
        const char* file;
        std::vector<std::string> lines;
    } cases[] = {
        {"rec.tmm",
         {"clock:       UTC; the times here are local, as the viewer shows them\n",
          "start:       2023-11-14 22:13:20\n", "coding:      H.264\n",
          "sound:       ADPCM voice\n"}},
        {"rec265.tmm", {"coding:      H.265\n"}},
        {"hevc.tmm",
         {"clock:       the recorder's, eight hours ahead of UTC; the times here are local, as "
          "the viewer shows them\n",
          "start:       2023-11-14 22:13:20\n", "coding:      H.265\n",
          "sound:       none in the first 20 frames\n", "track:       none\n"}},
        {"tracked.tmm",
         {"start:       2023-11-14 22:13:20\n", "coding:      H.264\n",
          "sound:       ADPCM voice\n", "track:       " + records + " position records\n"}},
    };
    for (const auto& c : cases) {
        const ToolRun info = zolplay("info '" + dir.file(c.file) + "'");
        ASSERT_EQ(info.status, 0) << c.file << "\n" << info.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(info.out.find(line), std::string::npos) << c.file << ": " << line << info.out;
        // The raw seconds of the file's clock are not shown.
        EXPECT_EQ(info.out.find("17000"), std::string::npos) << c.file << "\n" << info.out;
    }
}

// An export into a pipe prints the file written and nothing else: no progress, and none of
// FFmpeg's own messages (the AAC encoder's closing "Qavg" figures).
TEST(Zolplay, AnExportIntoAPipeSaysOnlyWhatItWrote) {
    zolp_test::TempDir dir;
    const std::string block = dir.file("voice.tmm");
    ASSERT_TRUE(write_small_block(block, 30));  // with the writer's voice frames
    const std::string out = dir.file("voice.mp4");
    const ToolRun run = zolplay("export '" + block + "' '" + out + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, out + "\n");
    EXPECT_EQ(run.out.find("Qavg"), std::string::npos) << run.out;
}

// A display that does not answer and a sound output the library does not know are named, and
// play goes on (without a window, to the default output).
TEST(Zolplay, ADeadDisplayAndAnUnknownSoundOutputAreNamed) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    ASSERT_TRUE(write_small_recording(rec, 10));
    const std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 10));
    const char* const dead =
        "cannot open the display \":4242\" (DISPLAY): playing without a window";
    const char* const unknown = "names no sound output (alsa, null or wav:FILE)";
    const struct {
        std::string env, args;
        const char* says;  // nullptr: neither line
    } cases[] = {
        {"DISPLAY=:4242", "--seconds 0.3 '" + rec + "'", dead},
        {"DISPLAY=:4242", "grid --seconds 0.3 '" + block + "'", dead},
        {"ZOLP_AUDIO_OUT=bogus", "--headless --seconds 0.3 '" + rec + "'",
         "ZOLP_AUDIO_OUT=\"bogus\" names no sound output (alsa, null or wav:FILE): the sound goes "
         "to alsa"},
        {"ZOLP_AUDIO_OUT=wav", "--headless --seconds 0.3 '" + rec + "'",
         "wav needs a file name, so there is no sound"},
        {"ZOLP_AUDIO_OUT=wav:" + dir.file("sound.wav"), "--headless --seconds 0.3 '" + rec + "'",
         nullptr},
        {"ZOLP_AUDIO_OUT=null DISPLAY=", "--seconds 0.3 '" + rec + "'", nullptr},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool("zolplay", c.args, c.env);
        EXPECT_EQ(run.status, 0) << c.env << " " << c.args << "\n" << run.out;
        if (c.says != nullptr) {
            EXPECT_NE(run.out.find(c.says), std::string::npos) << c.env << "\n" << run.out;
        } else {
            EXPECT_EQ(run.out.find(dead), std::string::npos) << c.env << "\n" << run.out;
            EXPECT_EQ(run.out.find(unknown), std::string::npos) << c.env << "\n" << run.out;
        }
    }
}

TEST(Zolplay, VersionHelpAndPlainProgress) {
    for (const char* name : {"zolplay", "zolp-mkrec"}) {
        const ToolRun version = tool(name, "--version");
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_EQ(version.out.rfind(std::string(name) + " 1.", 0), 0u) << version.out;
    }
    const ToolRun help = zolplay("--help");
    for (const char* word : {"info", "analyse", "clip", "version", "space", "right left", "up down",
                             "q Esc", "--seconds", "--compressed", "--headless"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    zolp_test::TempDir dir;
    const std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 20));
    const ToolRun play = zolplay("--headless '" + block + "'");
    EXPECT_EQ(play.status, 0) << play.out;
    EXPECT_EQ(play.out.find('\r'), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("played    0s of    1s"), std::string::npos) << play.out;
    // No sound device: ALSA's own complaints go to the trace channel, not to standard error.
    const std::string no_devices = dir.file("no-devices.conf");
    std::FILE* conf = std::fopen(no_devices.c_str(), "w");
    ASSERT_NE(conf, nullptr);
    std::fclose(conf);
    const std::string alsa = "ZOLP_AUDIO_OUT=alsa ALSA_CONFIG_PATH='" + no_devices + "'";
    const ToolRun quiet = tool("zolplay", "--headless --seconds 0.5 '" + block + "'", alsa);
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("ALSA"), std::string::npos) << quiet.out;
    const ToolRun traced =
        tool("zolplay", "--headless --seconds 0.5 '" + block + "'", alsa + " ZOLP_DEBUG=1");
    EXPECT_NE(traced.out.find("audio_out: ALSA "), std::string::npos) << traced.out;
    EXPECT_NE(traced.out.find("audio_out: ALSA cannot open, using null"), std::string::npos)
        << traced.out;
}

// --input takes the input's size, rate and length, and says when it loops the input.
TEST(ZolpMkrec, InputSetsSizeRateAndLength) {
    zolp_test::TempDir dir;
    const std::string input = dir.file("input.nvm");
    zolp::writer::MediaSpec spec;  // 50 CIF pictures at 25 a second
    spec.width = 320;
    spec.height = 240;
    ASSERT_TRUE(zolp::writer::write_media_file(input, spec, nullptr));
    const std::string block = dir.file("block.tmm");
    const ToolRun taken = tool("zolp-mkrec", "--block --input '" + input + "' '" + block + "'");
    EXPECT_EQ(taken.status, 0) << taken.out;
    EXPECT_NE(taken.out.find("320x240, 25 fps, 50 pictures"), std::string::npos) << taken.out;
    EXPECT_NE(taken.out.find("320x240, 50 video"), std::string::npos) << taken.out;
    EXPECT_EQ(taken.out.find("looping"), std::string::npos) << taken.out;
    const ToolRun looped =
        tool("zolp-mkrec",
             "--force --block --duration 3 --size 176x144 --input '" + input + "' '" + block + "'");
    EXPECT_EQ(looped.status, 0) << looped.out;
    EXPECT_NE(looped.out.find("has 50 pictures: looping them to reach 75"), std::string::npos)
        << looped.out;
    EXPECT_NE(looped.out.find("176x144, 75 video"), std::string::npos) << looped.out;
}

// Every command that writes a file takes it as -o OUT or, as before, as its last file; it never
// writes over a recording, block file or media file (told by the content: the names here say
// nothing), and over another existing file only with --force. A refused file keeps every byte.
TEST(Zolplay, OutputsNeverReplaceRecordingsBlockOrMediaFilesAndOthersOnlyWithForce) {
    zolp_test::TempDir dir;
    // The input of every command: a block file with a position track (route, track need it).
    const std::string drive = dir.file("drive.tmm");
    ASSERT_TRUE(write_small_block(drive, 30, true));
    const std::string rec = dir.file("rec.tmm");
    ASSERT_TRUE(write_small_recording(rec, 10));
    // What may lie where an output goes: the library's three kinds of input, and a user's file.
    const std::string block = dir.file("victim-block");
    ASSERT_TRUE(write_small_block(block, 20));
    const std::string media = dir.file("victim-media");
    ASSERT_TRUE(zolp::writer::write_media_file(media, zolp::writer::MediaSpec{}, nullptr));
    const std::string other = dir.file("victim-other");
    ASSERT_TRUE(zolp_test::write_text(other, "notes of the day\n"));

    const std::string times = " --from '2023-11-14 22:13:20' --to '2023-11-14 22:13:22'";
    const struct {
        const char* name;
        std::string input;
        std::string options;
        bool positional;  // the output may be the last file
        bool fixed;       // analyse: the output is the input's name with ".txt"
    } commands[] = {
        {"export", drive, "", true, false},
        {"route", drive, "", true, false},
        {"track", drive, " --format gpx", false, false},
        {"sheet", drive, " --every 1", true, false},
        {"clip", drive, times, true, false},
        {"analyse", rec, "", false, true},
    };
    enum class Placed { kRecording, kBlock, kMedia, kOther, kNothing };
    enum class Given { kLast, kDashO };
    const struct {
        const char* what;
        Placed placed;
        Given given;
        bool force;
        const char* says;  // after the output's name; "" when it is written
    } cases[] = {
        {"a recording", Placed::kRecording, Given::kLast, true, " is a recording: refusing"},
        {"a block file", Placed::kBlock, Given::kLast, true, " is a block file: refusing"},
        {"a block file after -o", Placed::kBlock, Given::kDashO, true,
         " is a block file: refusing to write over it"},
        {"a media file", Placed::kMedia, Given::kLast, true,
         " is a media file: refusing to write over it"},
        {"another file", Placed::kOther, Given::kLast, false,
         " exists: give --force to replace it"},
        {"another file, --force", Placed::kOther, Given::kLast, true, ""},
        {"a new file after -o", Placed::kNothing, Given::kDashO, false, ""},
        {"a new file as the last", Placed::kNothing, Given::kLast, false, ""},
    };
    int row = 0;
    for (const auto& cmd : commands) {
        for (const auto& c : cases) {
            // track names its output with -o only; analyse names none.
            const bool dash_o = c.given == Given::kDashO || (!cmd.positional && !cmd.fixed);
            if ((dash_o && cmd.fixed) || (c.given == Given::kLast && c.placed == Placed::kNothing &&
                                          !cmd.positional && !cmd.fixed))
                continue;
            const std::string label = std::string(cmd.name) + " over " + c.what;
            const std::string sub = dir.file("row" + std::to_string(++row));
            std::filesystem::create_directory(sub);
            std::string input = cmd.input;
            if (cmd.fixed) {  // the report goes beside its recording: one of its own per row
                input = sub + "/rec.tmm";
                std::filesystem::copy_file(cmd.input, input);
            }
            const std::string out = cmd.fixed ? input + ".txt" : sub + "/out";
            const char* source = c.placed == Placed::kRecording ? rec.c_str()
                                 : c.placed == Placed::kBlock   ? block.c_str()
                                 : c.placed == Placed::kMedia   ? media.c_str()
                                 : c.placed == Placed::kOther   ? other.c_str()
                                                                : nullptr;
            if (source != nullptr) std::filesystem::copy_file(source, out);
            const std::vector<uint8_t> before = zolp_test::read_all(out);

            std::string args = std::string(cmd.name) + " '" + input + "'";
            if (!cmd.fixed) args += (dash_o ? " -o '" : " '") + out + "'";
            args += cmd.options + (c.force ? " --force" : "");
            const ToolRun run = zolplay(args);
            if (*c.says != '\0') {
                EXPECT_NE(run.status, 0) << label << "\n" << run.out;
                EXPECT_NE(run.out.find("zolplay: "), std::string::npos) << label << "\n" << run.out;
                EXPECT_NE(run.out.find(out + c.says), std::string::npos) << label << "\n"
                                                                         << run.out;
                EXPECT_EQ(zolp_test::read_all(out), before) << label;
            } else {
                EXPECT_EQ(run.status, 0) << label << "\n" << run.out;
                const std::vector<uint8_t> after = zolp_test::read_all(out);
                EXPECT_FALSE(after.empty()) << label;
                EXPECT_NE(after, before) << label;
            }
        }
    }
}

// The file a command reads is never taken for its output: two block files given to export or
// route are an array without -o, and without it the last one is refused as the output.
TEST(Zolplay, TwoBlockFilesAreInputsNotAnOutput) {
    zolp_test::TempDir dir;
    ToolRun made = tool("zolp-mkrec", "--block --track --files 2 --frames 25 --size 176x144 '" +
                                          dir.file("drive.tmm") + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string a = dir.file("drive-1.tmm"), b = dir.file("drive-2.tmm");
    const std::vector<uint8_t> b_bytes = zolp_test::read_all(b);
    for (const char* cmd : {"export", "route"}) {
        const ToolRun refused = zolplay(std::string(cmd) + " '" + a + "' '" + b + "' --force");
        EXPECT_NE(refused.status, 0) << cmd << "\n" << refused.out;
        EXPECT_NE(refused.out.find(b + " is a block file: refusing to write over it"),
                  std::string::npos)
            << cmd << "\n"
            << refused.out;
        EXPECT_EQ(zolp_test::read_all(b), b_bytes) << cmd;
        const std::string out = dir.file(std::string(cmd) + ".out");
        const ToolRun both =
            zolplay(std::string(cmd) + " '" + a + "' '" + b + "' -o '" + out + "'");
        EXPECT_EQ(both.status, 0) << cmd << "\n" << both.out;
        EXPECT_TRUE(std::filesystem::exists(out)) << cmd;
    }
    for (const std::string& args : {"export '" + a + "' -o", "export '" + a + "' -o x -o y"}) {
        const ToolRun bad = zolplay(args);
        EXPECT_EQ(bad.status >> 8, 2) << args << "\n" << bad.out;
        EXPECT_NE(bad.out.find("-o "), std::string::npos) << args << "\n" << bad.out;
    }
}

// Every option that takes a time reads it with the one strict reader: refused values name the
// option and the value, exit with 2, and nothing is written.
TEST(Zolplay, EveryTimeOptionRefusesWhatIsNoTime) {
    zolp_test::TempDir dir;
    const std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 30));
    const std::string q = " '" + block + "'";
    const std::string out = dir.file("out");
    const std::string good = "'2023-11-14 22:13:20'";
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"export" + q + " '" + out + "' --from -1", "--from needs seconds since 1970"},
        {"export" + q + " '" + out + "' --from -1", "\"-1\" is negative"},
        {"export" + q + " '" + out + "' --to 4294967296", "--to needs"},
        {"export" + q + " '" + out + "' --to 4294967296", "\"4294967296\" lies past 4294967295"},
        {"export" + q + " '" + out + "' --from '2023-13-45 99:99:99'",
         "\"2023-13-45 99:99:99\" has no month 13"},
        {"array --headless" + q + " --from 2023-02-29", "--from needs"},
        {"array --headless" + q + " --from 2023-02-29", "\"2023-02-29\" has no day 29"},
        {"grid --headless" + q + " --from 17000000000", "\"17000000000\" lies past 4294967295"},
        {"grid --headless" + q + " --from '2023-11-14 22:13:20 '", "--from needs"},
        {"clip" + q + " '" + out + "' --from -1 --to " + good, "--from needs"},
        {"clip" + q + " '" + out + "' --from -1 --to " + good, "\"-1\" is negative"},
        {"clip" + q + " '" + out + "' --from " + good + " --to '2023-11-14 99:99:99'",
         "--to needs seconds since 1970"},
        {"clip" + q + " '" + out + "' --from " + good + " --to '2023-11-14 99:99:99'",
         "has no hour 99"},
    };
    for (const auto& c : cases) {
        const ToolRun run = zolplay(c.args);
        EXPECT_EQ(run.status >> 8, 2) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    // Seconds are clip times too, as for the other commands.
    const ToolRun cut = zolplay("clip" + q + " '" + out + "' --from 1700000000 --to 1700000002");
    EXPECT_EQ(cut.status, 0) << cut.out;
    EXPECT_TRUE(std::filesystem::exists(out));
}

// Bad options name the option and the value; every command answers --help with its own usage,
// and a command without its file prints its own usage line, not the whole text.
TEST(Zolplay, OptionErrorsAndEachCommandsOwnUsage) {
    zolp_test::TempDir dir;
    const std::string block = dir.file("block.tmm");
    ASSERT_TRUE(write_small_block(block, 30));
    const std::string q = " '" + block + "'";
    const struct {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"track" + q + " --format xml", 2,
         "--format needs gpx, kml, geojson or csv: \"xml\" is not one"},
        {"sheet" + q + " '" + dir.file("s.png") + "' --every 2m", 2, "--every needs a positive"},
        {"sheet" + q + " '" + dir.file("s.png") + "' --columns 0", 2, "\"0\" is not one"},
        {"info", 2, "usage: zolplay info FILE\n"},
        {"position", 2, "usage: zolplay position FILE\n"},
        {"clip" + q, 2, "usage: zolplay clip FILE OUT"},
        {"info --help", 0, "usage: zolplay info FILE\n  info     what the index says"},
        {"position --help", 0, "usage: zolplay position FILE\n"},
        {"analyse --help", 0, "usage: zolplay analyse [--force] FILE\n"},
        {"clip --help", 0, "usage: zolplay clip FILE OUT"},
        {"grid --help", 0, "usage: zolplay grid "},
        {"array --help", 0, "usage: zolplay array "},
        {"export -h", 0, "usage: zolplay export "},
        {"track --help", 0, "usage: zolplay track "},
        {"sheet --help", 0, "usage: zolplay sheet "},
        {"route --help", 0, "usage: zolplay route "},
    };
    for (const auto& c : cases) {
        const ToolRun run = zolplay(c.args);
        EXPECT_EQ(WEXITSTATUS(run.status), c.status) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
        // One command's usage, never the whole text.
        EXPECT_EQ(run.out.find("zolplay version"), std::string::npos) << c.args << "\n" << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.png")));
}

// The writer never replaces an existing file without --force (it may be footage or a user's
// file, whatever its name), and nothing at all is written when one file of a set exists.
TEST(ZolpMkrec, NeverReplacesAFileWithoutForce) {
    zolp_test::TempDir dir;
    const std::string mp4 = dir.file("movie.nvm");
    ASSERT_TRUE(zolp::writer::write_media_file(mp4, zolp::writer::MediaSpec{}, nullptr));
    const std::vector<uint8_t> movie = zolp_test::read_all(mp4);
    std::filesystem::create_directory(dir.file("folder.tmm"));
    ASSERT_TRUE(zolp_test::write_text(dir.file("set-2.tmm"), "notes\n"));
    const struct {
        std::string args;
        std::string says;
    } refused[] = {
        {"--frames 10 '" + mp4 + "'", mp4 + " exists: give --force to replace it"},
        {"--force --frames 10 '" + dir.file("folder.tmm") + "'", "is not a regular file"},
        {"--block --files 3 --frames 10 '" + dir.file("set.tmm") + "'",
         dir.file("set-2.tmm") + " exists: give --force"},
    };
    for (const auto& c : refused) {
        const ToolRun run = tool("zolp-mkrec", c.args);
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
    }
    EXPECT_EQ(zolp_test::read_all(mp4), movie);
    EXPECT_FALSE(std::filesystem::exists(dir.file("set-1.tmm")));
    const ToolRun forced = tool("zolp-mkrec", "--force --frames 10 --size 176x144 '" + mp4 + "'");
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_NE(zolp_test::read_all(mp4), movie);
    const ToolRun help = tool("zolp-mkrec", "--help");
    EXPECT_NE(help.out.find("only the written bytes"), std::string::npos) << help.out;
}

}  // namespace

TEST(Zolplay, ExportAndTrackOfAThreeFileArray) {
    zolp_test::TempDir dir;
    ToolRun made = tool("zolp-mkrec", "--block --track --files 3 --frames 25 --size 176x144 '" +
                                          dir.file("drive.tmm") + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string files = quoted_parts(dir.file("drive.tmm"), 3);
    ToolRun exported = zolplay("export " + files + " '" + dir.file("drive.mp4") + "'");
    EXPECT_EQ(exported.status, 0) << exported.out;
    // Into a pipe the export prints its output's name, no progress.
    EXPECT_EQ(exported.out.find("exporting:"), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find(dir.file("drive.mp4") + "\n"), std::string::npos) << exported.out;
    const bool probe = zolp_test::have_tool("ffprobe");
    if (probe) {
        EXPECT_EQ(zolp_test::ffprobe_video(dir.file("drive.mp4"), "codec_name,nb_read_frames"),
                  "h264,75");
    }
    ToolRun csv = zolplay("track " + files + " --format csv");
    EXPECT_EQ(csv.status, 0) << csv.out;
    EXPECT_NE(csv.out.find("2023-11-14T22:13:21Z,22.548733333,"), std::string::npos) << csv.out;
    ToolRun gpx = zolplay("track " + files + " --format gpx -o '" + dir.file("drive.gpx") + "'");
    EXPECT_EQ(gpx.status, 0) << gpx.out;
    EXPECT_NE(gpx.out.find("3 points, 0 without a fix"), std::string::npos) << gpx.out;
    EXPECT_NE(zolplay("track " + files + " --format svg").status, 0);
    ToolRun sheet = zolplay("sheet '" + dir.file("drive-1.tmm") + "' '" + dir.file("drive.png") +
                            "' --every 1 --columns 3");
    EXPECT_EQ(sheet.status, 0) << sheet.out;
    EXPECT_NE(sheet.out.find("drive.png: 1 thumbnails"), std::string::npos) << sheet.out;
    ToolRun route = zolplay("route " + files + " '" + dir.file("drive.svg") + "'");
    EXPECT_EQ(route.status, 0) << route.out;
    EXPECT_NE(route.out.find("drive.svg: 3 points"), std::string::npos) << route.out;
    EXPECT_NE(zolplay("export '" + dir.file("drive-1.tmm") + "'").status, 0);
    // The other checks ran; the export's pictures could not be counted.
    if (!probe) GTEST_SKIP() << "ffprobe not installed: the MP4's pictures were not counted";
}
