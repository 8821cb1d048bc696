// The exports into other containers and picture formats through the public header: Matroska and
// QuickTime files hold the very video packets of the MP4 file (a remux, never a re-encode) with
// its sound; the contact sheet as JPEG shows the PNG sheet's pictures; the route as pixels puts
// its start, end and line where the SVG route puts them; refusals leave nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "support/writer_media.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace zw = zolp::writer;
using zolp_test::TempDir;

// The tests that read exports back call this before writing anything, and skip when it is false,
// so a missing tool does not show up as a failed export. The refusal test does without it, since
// it runs neither ffmpeg nor ffprobe.
bool tools_present() {
    return zolp_test::have_tool("ffprobe") && zolp_test::have_ffmpeg();
}

// ffprobe's answer; csv quotes a value holding a comma, so such values are asked for plain.
std::string probe(const std::string& file, const std::string& args,
                  const std::string& of = "csv=p=0") {
    // The path goes between single quotes, so it must not hold one itself. The trailing line ends
    // are cut off because callers compare the answer with bare literals such as "30".
    std::string s =
        zolp_test::command_output("ffprobe -v error " + args + " -of " + of + " '" + file + "'");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The checksum of one stream's packet data, time stamps aside.
std::string packet_data_sum(const std::string& file, const char* stream) {
    // With -c copy the packets reach the md5 muxer undecoded, so the sum covers the coded bytes
    // themselves: a remux keeps it, while a re-encode would change it. The line end stays on the
    // answer, which does no harm as long as two answers of this function are compared with each
    // other.
    return zolp_test::command_output("ffmpeg -nostdin -v error -i '" + file + "' -map 0:" + stream +
                                     " -c copy -f md5 -");
}

// The picture decoded to packed RGB (rows top-down); empty when it does not decode.
std::vector<uint8_t> rgb_of(const std::string& picture, const std::string& scratch, int* width,
                            int* height) {
    // The answer has the form "800,670". Anything that does not give two numbers, such as an empty
    // answer for an unreadable file, counts as not decoded.
    const std::string size = probe(picture, "-show_entries stream=width,height");
    if (std::sscanf(size.c_str(), "%d,%d", width, height) != 2) return {};
    // rgb24 rawvideo has no header and no row padding, so the result holds width * height * 3
    // bytes and pixel (x, y) starts at (y * width + x) * 3. -y lets ffmpeg overwrite an existing
    // scratch file instead of refusing.
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + picture +
                            "' -pix_fmt rgb24 -f rawvideo '" + scratch + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return zolp_test::read_all(scratch);
}

struct Packet {
    double time;       // seconds, as presented
    std::string hash;  // of its data
};

// One stream's packets in file order.
std::vector<Packet> packets_of(const std::string& file, const char* stream) {
    // One value a line: each packet's time, then its checksum.
    const std::string text =
        probe(file,
              std::string("-select_streams ") + stream +
                  " -show_data_hash MD5 -show_entries packet=pts_time,data_hash",
              "default=nw=1:nk=1");
    // Cuts the text at line ends. The last line has none, because probe() trimmed it, so find()
    // gives npos and min() turns that into the text's size; at then becomes size + 1 and the loop
    // stops.
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    std::vector<Packet> out;
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        out.push_back(Packet{std::atof(lines[i].c_str()), lines[i + 1]});
    return out;
}

// Where the reading tool starts one stream (its edit list applied), in seconds; NaN when unsaid.
double start_time(const std::string& file, const char* stream) {
    // atof would read "N/A" as 0, the very start the container test expects. NaN fails every
    // EXPECT_NEAR instead, so a stream without a start time cannot pass.
    const std::string text =
        probe(file, std::string("-select_streams ") + stream + " -show_entries stream=start_time");
    return text.empty() || text == "N/A" ? std::nan("") : std::atof(text.c_str());
}

int last_error() {
    return ZOLP_GetLastError(nullptr, 0);
}

// Closes the library handle when the test leaves its scope, also when an ASSERT returns early. The
// open calls store the handle in value, and 0 means there is nothing to close. Declare it after
// the TempDir: locals are destroyed in reverse order, so the file is closed before the directory
// object goes.
struct Handle {
    long value = 0;
    ~Handle() {
        if (value != 0) ZOLP_CloseFile(value);
    }
};

struct ContainerCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    int container;
    const char* extension;
    const char* format_name;  // ffprobe's
    zw::VideoCodec codec;
    // Matroska names codecs by its own identifiers and has no four-character tag, hence the zero
    // bytes in "[0][0][0][0]". QuickTime does store one: avc1 or hvc1.
    const char* video;  // ffprobe's codec_name,codec_tag_string of the video
};

class ExportContainers : public ::testing::TestWithParam<ContainerCase> {};

// Exports one open handle twice, first as MP4 and then into the container under test, and takes
// the MP4 as the reference for packet data, packet times and stream starts. Only the differences
// the container itself forces are allowed for.
TEST_P(ExportContainers, HoldTheMp4FilesPacketsAndSound) {
    const ContainerCase& c = GetParam();
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    if (zw::encoder_name(c.codec).empty()) GTEST_SKIP() << "no encoder";
    TempDir dir;
    const std::string src = dir.file("drive.tmm");
    zw::BlockSpec spec;
    spec.media = zolp_test::key_frame_a_second(3);
    spec.media.codec = c.codec;
    ASSERT_TRUE(zw::write_block_file(src, spec, nullptr));
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h.value, 0, nullptr, nullptr), 1);
    const std::string mp4 = dir.file("drive.mp4"),
                      out = dir.file(std::string("drive") + c.extension);
    ASSERT_EQ(ZOLP_ExportMp4(h.value, mp4.c_str(), 0, 0, nullptr, nullptr), 1);
    ASSERT_EQ(ZOLP_ExportVideo(h.value, out.c_str(), c.container, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(last_error(), ZOLP_ERROR_NONE);

    // ffprobe names the demuxer, which is the same for MP4 and QuickTime, so this tells Matroska
    // from the other two but not MOV from MP4. The name holds commas, hence the plain output
    // format.
    EXPECT_EQ(probe(out, "-show_entries format=format_name", "default=nw=1:nk=1"), c.format_name);
    EXPECT_EQ(probe(out, "-select_streams v:0 -show_entries stream=codec_name,codec_tag_string"),
              c.video);
    EXPECT_EQ(probe(out, "-select_streams a:0 -show_entries stream=codec_name,sample_rate"),
              "aac,16000");
    // The same coded pictures, packet for packet, at the same times (Matroska counts whole
    // milliseconds): the first picture at 0 in every container.
    const std::string video = packet_data_sum(mp4, "v:0");
    // Without this check, two failed ffmpeg runs with empty answers would compare as equal sums.
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(packet_data_sum(out, "v:0"), video);
    EXPECT_EQ(probe(out, "-count_packets -select_streams v:0 -show_entries stream=nb_read_packets"),
              "30");
    const std::vector<Packet> mp4_video = packets_of(mp4, "v:0"),
                              out_video = packets_of(out, "v:0");
    // The sizes are asserted, not just expected, because the loop below indexes both lists with
    // the same i.
    ASSERT_EQ(out_video.size(), mp4_video.size());
    ASSERT_FALSE(mp4_video.empty());
    EXPECT_NEAR(mp4_video[0].time, 0.0, 1e-6);
    for (size_t i = 0; i < mp4_video.size(); ++i)
        EXPECT_NEAR(out_video[i].time, mp4_video[i].time, 0.0011) << "picture " << i;
    // The same sound packets at the same times. QuickTime, as MP4, keeps the encoder's priming
    // (one AAC frame before 0) behind its edit list; Matroska has no such list and leaves the
    // priming out, so its sound too starts at 0 with the MP4's first sound after the priming.
    const std::vector<Packet> mp4_sound = packets_of(mp4, "a:0"),
                              out_sound = packets_of(out, "a:0");
    ASSERT_GT(mp4_sound.size(), 1u);
    EXPECT_NEAR(mp4_sound[0].time, -1024.0 / 16000, 1e-6);  // the priming
    // In Matroska, sound packet 0 is compared with the MP4's packet 1, the first at or after time
    // 0; in QuickTime the indexes match. The offset also enters the size check, so exactly one
    // packet may be missing, and only in Matroska.
    const size_t left_out = c.container == ZOLP_CONTAINER_MKV ? 1 : 0;
    ASSERT_EQ(out_sound.size() + left_out, mp4_sound.size());
    for (size_t i = 0; i < out_sound.size(); ++i) {
        EXPECT_EQ(out_sound[i].hash, mp4_sound[i + left_out].hash) << "sound packet " << i;
        EXPECT_NEAR(out_sound[i].time, mp4_sound[i + left_out].time, 0.0011)
            << "sound packet " << i;
    }
    // Where a player starts each stream: both at 0, within one AAC frame of the MP4's.
    for (const char* stream : {"v:0", "a:0"}) {
        const double mp4_start = start_time(mp4, stream), out_start = start_time(out, stream);
        EXPECT_NEAR(mp4_start, 0.0, 1e-6) << stream;
        // The tolerance is half an AAC frame, 1024 / 16000 / 2 = 0.032 s. A file that let the
        // priming be heard would start 0.064 s off and fail.
        EXPECT_NEAR(out_start, mp4_start, 1024.0 / 16000 / 2) << stream;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ExportContainers,
    ::testing::Values(ContainerCase{"mkv_h264", ZOLP_CONTAINER_MKV, ".mkv", "matroska,webm",
                                    zw::VideoCodec::kH264, "h264,[0][0][0][0]"},
                      ContainerCase{"mkv_h265", ZOLP_CONTAINER_MKV, ".mkv", "matroska,webm",
                                    zw::VideoCodec::kH265, "hevc,[0][0][0][0]"},
                      ContainerCase{"mov_h264", ZOLP_CONTAINER_MOV, ".mov",
                                    "mov,mp4,m4a,3gp,3g2,mj2", zw::VideoCodec::kH264, "h264,avc1"},
                      ContainerCase{"mov_h265", ZOLP_CONTAINER_MOV, ".mov",
                                    "mov,mp4,m4a,3gp,3g2,mj2", zw::VideoCodec::kH265, "hevc,hvc1"}),
    [](const ::testing::TestParamInfo<ContainerCase>& info) { return info.param.name; });

TEST(ExportPictures, AJpegSheetShowsThePngSheetsPictures) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const std::string src = dir.file("rec.tmm");
    zw::RecordingSpec spec;
    spec.media = zolp_test::key_frame_a_second(4);
    ASSERT_TRUE(zw::write_recording(src, spec, nullptr));
    Handle h;
    ASSERT_EQ(ZOLP_OpenFile(src.c_str(), h.value, nullptr, nullptr), 1);
    const std::string png = dir.file("sheet.png"), jpeg = dir.file("sheet.jpg");
    // The PNG and JPEG calls must be given the same two numbers, or the sheets would differ in
    // more than their coding.
    ASSERT_EQ(ZOLP_ExportContactSheet(h.value, png.c_str(), 1, 2), 4);
    ASSERT_EQ(ZOLP_ExportContactSheetAs(h.value, jpeg.c_str(), 1, 2, ZOLP_PICTURE_JPEG), 4);
    const std::vector<uint8_t> bytes = zolp_test::read_all(jpeg);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);  // SOI, then a marker; EOI at the end
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);
    EXPECT_EQ(probe(jpeg, "-show_entries stream=codec_name"), "mjpeg");
    int pw = 0, ph = 0, jw = 0, jh = 0;
    const std::vector<uint8_t> a = rgb_of(png, dir.file("a.rgb"), &pw, &ph);
    const std::vector<uint8_t> b = rgb_of(jpeg, dir.file("b.rgb"), &jw, &jh);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(jw, pw);
    EXPECT_EQ(jh, ph);
    // JPEG loses detail, so the pictures are compared by the mean difference over all colour
    // bytes: at most 4 of 255 levels. Single bytes near sharp edges may differ by more.
    double diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff += std::abs(int(a[i]) - int(b[i]));
    EXPECT_LT(diff / a.size(), 4.0) << "mean difference per colour";
    // The PNG call is ZOLP_PICTURE_PNG: the same file.
    const std::string png2 = dir.file("sheet2.png");
    ASSERT_EQ(ZOLP_ExportContactSheetAs(h.value, png2.c_str(), 1, 2, ZOLP_PICTURE_PNG), 4);
    // A byte-for-byte comparison, so the PNG writer must give the same output for the same input,
    // with nothing such as a time of writing in it.
    EXPECT_EQ(zolp_test::read_all(png2), zolp_test::read_all(png));
}

// The circle of `id` in the SVG route.
bool svg_circle(const std::string& svg, const std::string& id, double* x, double* y) {
    std::smatch m;
    // The pattern fixes the attribute order id, cx, cy and takes plain decimals only: a minus sign
    // or an exponent would make the circle count as missing.
    const std::regex circle("<circle id=\"" + id + "\" cx=\"([0-9.]+)\" cy=\"([0-9.]+)\"");
    if (!std::regex_search(svg, m, circle)) return false;
    *x = std::stod(m[1]);
    *y = std::stod(m[2]);
    return true;
}

// The route's points in the order drawn, or an empty list when the SVG has no such element; the
// caller's size check catches that.
std::vector<std::pair<double, double>> svg_route(const std::string& svg) {
    std::vector<std::pair<double, double>> out;
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("id=\"route\"[^>]* points=\"([^\"]*)\""))) return out;
    // A named copy is needed, since the regex iterators point into this string throughout the
    // loop.
    const std::string list = m[1];
    const std::regex pair("([0-9.]+),([0-9.]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), pair);
         it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return out;
}

// Draws the same route twice, as SVG text and as pixels, and looks up the SVG's coordinates in the
// picture. The drawing therefore needs no fixed coordinates here, only colours and the picture's
// size.
TEST(ExportPictures, TheRoutePictureIsTheSvgsDrawing) {
    if (!tools_present()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    TempDir dir;
    const std::vector<std::string> files = zw::route_file_names(dir.file("drive.tmm"), 3);
    zw::BlockSpec spec;
    spec.media = zolp_test::key_frame_a_second(3);
    spec.media.audio = zw::AudioKind::kNone;
    spec.position_track = true;
    std::vector<zw::BlockInfo> infos;
    ASSERT_TRUE(zw::write_block_route(files, spec, &infos));
    zolp_test::ArrayDesc desc;
    for (const zw::BlockInfo& info : infos) {
        const DWORD begin = info.file_info.StartTime() - zolp::block::kTimeBaseOffset;
        // The number of tables added so far is the index of the next file, which relies on add()
        // appending one table a call. Each file covers 3 s from its own start, less the time base
        // offset.
        desc.add(files[desc.tables.size()], begin, begin + 3);
    }
    Handle h;
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc.array, h.value, nullptr, nullptr), 1);
    // The first call, with no buffer, gives the size to allocate; the second fills it. The text is
    // then read up to its terminating zero.
    std::vector<char> text(
        static_cast<size_t>(ZOLP_GetTrackText(h.value, ZOLP_TRACK_SVG, nullptr, 0)));
    ASSERT_FALSE(text.empty());
    ZOLP_GetTrackText(h.value, ZOLP_TRACK_SVG, text.data(), static_cast<int>(text.size()));
    const std::string svg = text.data();
    const std::string png = dir.file("route.png");
    int skipped = -1;
    // Three files with three position records each give nine points.
    ASSERT_EQ(ZOLP_ExportRoutePicture(h.value, png.c_str(), ZOLP_PICTURE_PNG, &skipped), 9);
    EXPECT_EQ(skipped, 0);
    int w = 0, ht = 0;
    const std::vector<uint8_t> rgb = rgb_of(png, dir.file("route.rgb"), &w, &ht);
    ASSERT_EQ(w, 800);
    ASSERT_EQ(ht, 670);
    ASSERT_EQ(rgb.size(), 800u * 670u * 3u);
    // Gives the colour as 0xRRGGBB, with fractions of a coordinate cut off: (35, 636) starts at
    // byte (636 * 800 + 35) * 3. The width is fixed at 800 and nothing checks the range, so the
    // size checks above must come first.
    auto pixel = [&](double x, double y) {
        const size_t at = (static_cast<size_t>(y) * 800 + static_cast<size_t>(x)) * 3;
        return (rgb[at] << 16) | (rgb[at + 1] << 8) | rgb[at + 2];
    };
    double x = 0, y = 0;
    ASSERT_TRUE(svg_circle(svg, "start", &x, &y)) << svg;
    EXPECT_EQ(pixel(x, y), 0x2e7d32);
    ASSERT_TRUE(svg_circle(svg, "end", &x, &y)) << svg;
    EXPECT_EQ(pixel(x, y), 0xc62828);
    const auto route = svg_route(svg);
    ASSERT_EQ(route.size(), 9u) << svg;
    // With nine points i runs from 2 to 5, testing four of the eight segments at their midpoints.
    // The two at either end are left out, where the start and end circles may cover the line.
    for (size_t i = 2; i + 3 < route.size(); ++i) {
        const double mx = (route[i].first + route[i + 1].first) / 2;
        const double my = (route[i].second + route[i + 1].second) / 2;
        EXPECT_EQ(pixel(mx, my), 0x1565c0) << i;
    }
    EXPECT_EQ(pixel(2, 2), 0xffffff);     // the background
    EXPECT_EQ(pixel(35, 636), 0xf5f5f5);  // the speed strip, below every speed drawn
    // The same drawing as JPEG.
    const std::string jpeg = dir.file("route.jpg");
    ASSERT_EQ(ZOLP_ExportRoutePicture(h.value, jpeg.c_str(), ZOLP_PICTURE_JPEG, nullptr), 9);
    EXPECT_EQ(probe(jpeg, "-show_entries stream=codec_name,width,height"), "mjpeg,800,670");
}

TEST(ExportPictures, RefusalsLeaveNothingBehind) {
    TempDir dir;
    const std::string rec = dir.file("rec.tmm"), block = dir.file("block.tmm");
    zw::RecordingSpec rspec;
    rspec.media = zolp_test::key_frame_a_second(2);
    ASSERT_TRUE(zw::write_recording(rec, rspec, nullptr));
    zw::BlockSpec bspec;
    bspec.media = zolp_test::key_frame_a_second(2);
    bspec.position_track = true;
    ASSERT_TRUE(zw::write_block_file(block, bspec, nullptr));
    Handle hr, hb;
    ASSERT_EQ(ZOLP_OpenFile(rec.c_str(), hr.value, nullptr, nullptr), 1);
    ASSERT_EQ(ZOLP_OpenBlockFile(block.c_str(), hb.value, 0, nullptr, nullptr), 1);
    const std::string out = dir.file("out");
    // Two cases below name this file as their own output. Its bytes are kept to show that the
    // refusal came before anything was written over the source.
    const std::vector<uint8_t> before = zolp_test::read_all(block);
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture anything; the handle and path
        // travel in the fields beside it.
        int (*call)(long, const char*);
        long handle;
        const char* path;
        // The video export reports failure as 0, while the sheet and route exports return -1, as
        // their results are counts.
        int fails_with;
        int code;
    } cases[] = {
        {"container 3",
         [](long h, const char* p) { return ZOLP_ExportVideo(h, p, 3, 0, 0, nullptr, nullptr); },
         hb.value, out.c_str(), 0, ZOLP_ERROR_ARGUMENT},
        {"container -1",
         [](long h, const char* p) { return ZOLP_ExportVideo(h, p, -1, 0, 0, nullptr, nullptr); },
         hb.value, out.c_str(), 0, ZOLP_ERROR_ARGUMENT},
        {"Matroska over its source",
         [](long h, const char* p) {
             return ZOLP_ExportVideo(h, p, ZOLP_CONTAINER_MKV, 0, 0, nullptr, nullptr);
         },
         hb.value, block.c_str(), 0, ZOLP_ERROR_OUTPUT},
        {"sheet format 2",
         [](long h, const char* p) { return ZOLP_ExportContactSheetAs(h, p, 1, 2, 2); }, hr.value,
         out.c_str(), -1, ZOLP_ERROR_ARGUMENT},
        {"route format 2",
         [](long h, const char* p) { return ZOLP_ExportRoutePicture(h, p, 2, nullptr); }, hb.value,
         out.c_str(), -1, ZOLP_ERROR_ARGUMENT},
        {"route of a recording",
         [](long h, const char* p) {
             // The handle is open and valid but belongs to a recording, not a block file, so the
             // handle is blamed and not the arguments.
             return ZOLP_ExportRoutePicture(h, p, ZOLP_PICTURE_PNG, nullptr);
         },
         hr.value, out.c_str(), -1, ZOLP_ERROR_HANDLE},
        {"route over its source",
         [](long h, const char* p) {
             return ZOLP_ExportRoutePicture(h, p, ZOLP_PICTURE_PNG, nullptr);
         },
         hb.value, block.c_str(), -1, ZOLP_ERROR_OUTPUT},
        {"route with no path",
         [](long h, const char* p) {
             return ZOLP_ExportRoutePicture(h, p, ZOLP_PICTURE_PNG, nullptr);
         },
         hb.value, nullptr, -1, ZOLP_ERROR_ARGUMENT},
        {"route of no handle",
         [](long h, const char* p) {
             return ZOLP_ExportRoutePicture(h, p, ZOLP_PICTURE_PNG, nullptr);
         },
         4242, out.c_str(), -1, ZOLP_ERROR_HANDLE},
    };
    // The error code is read straight after the call it belongs to. The check for a leftover looks
    // at out even in cases that were given another path.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(c.handle, c.path), c.fails_with) << c.what;
        EXPECT_EQ(last_error(), c.code) << c.what;
        EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.what;
    }
    EXPECT_EQ(zolp_test::read_all(block), before);
    // Only the two source files may remain. Counting the entries also catches a leftover under
    // another name, such as a temporary file, which the check of out would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

}  // namespace
