// ZOLP_GetVideoFormat and ZOLP_SetVideoFormat through the public header, in a host program with
// and without the decoder directory beside it (then with the system's libraries), with the
// trace lines they write.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/temp_dir.h"
#include "writer/zolp_writer.h"

namespace {

namespace fs = std::filesystem;

// The child half: set by the parent tests below, which run this program again.
constexpr const char* kChildFiles = "ZOLP_VF_CHILD_FILES";    // paths separated by ';'
constexpr const char* kChildExpect = "ZOLP_VF_CHILD_EXPECT";  // results separated by ';'

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ';')) parts.push_back(part);
    return parts;
}

TEST(ApiVideoFormatChild, ProbesTheGivenFiles) {
    const char* files = std::getenv(kChildFiles);
    const char* expect = std::getenv(kChildExpect);
    if (files == nullptr || expect == nullptr) GTEST_SKIP() << "run by the tests below";
    std::vector<std::string> paths = split(files);
    std::vector<std::string> results = split(expect);
    ASSERT_EQ(paths.size(), results.size());
    ZOLP_SetVideoFormat(7);  // a setting never changes what the probe reports
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(ZOLP_GetVideoFormat(paths[i].c_str()), std::stoi(results[i])) << paths[i];
}

struct ChildRun {
    int status = -1;
    std::vector<std::string> trace;  // one entry per "\r\n"-terminated line
};

ChildRun run_child(const std::string& program, const std::vector<std::string>& files,
                   const std::vector<int>& expected, const std::string& trace_path) {
    std::string paths, results;
    for (size_t i = 0; i < files.size(); ++i) {
        paths += (i ? ";" : "") + files[i];
        results += (i ? ";" : "") + std::to_string(expected[i]);
    }
    std::string cmd = "ZOLP_DEBUG=file:'" + trace_path + "' " + kChildFiles + "='" + paths + "' " +
                      kChildExpect + "='" + results + "' '" + program +
                      "' --gtest_filter=ApiVideoFormatChild.* >/dev/null 2>&1";
    ChildRun run;
    int status = std::system(cmd.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(trace_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    for (size_t pos = 0; pos < all.size();) {
        size_t end = all.find("\r\n", pos);
        if (end == std::string::npos) end = all.size();
        run.trace.push_back(all.substr(pos, end - pos));
        pos = end + 2;
    }
    return run;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    size_t n = 0;
    for (const auto& l : lines) n += l == line ? 1 : 0;
    return n;
}

class ApiVideoFormat : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        for (auto codec : {zolp::writer::VideoCodec::kH264, zolp::writer::VideoCodec::kH265}) {
            zolp::writer::BlockSpec spec;
            spec.media.width = 176;
            spec.media.height = 144;
            spec.media.frame_count = 4;
            spec.media.codec = codec;
            std::string path =
                tmp_.file(codec == zolp::writer::VideoCodec::kH264 ? "block_h264_voice.tmm"
                                                                   : "block_h265_voice.tmm");
            zolp::writer::BlockInfo info;
            std::string error;
            ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info, &error)) << error;
            files_.push_back(path);
        }
        files_.push_back(tmp_.file("absent.tmm"));
    }
    std::string self() const { return fs::canonical("/proc/self/exe").string(); }

    zolp_test::TempDir tmp_;
    std::vector<std::string> files_;  // H.264 block file, H.265 block file, missing file
};

TEST_F(ApiVideoFormat, BesideTheDecoderDirectoryBothCodingsAreTold) {
    ASSERT_TRUE(fs::exists(fs::path(self()).parent_path() / "Decoder" / "Decoder_98"));
    ChildRun run = run_child(self(), files_, {1, 2, -1}, tmp_.file("trace.txt"));
    EXPECT_EQ(run.status, 0);
    // Each call writes its own name first.
    EXPECT_EQ(count_of(run.trace, "ZOLP_SetVideoFormat()"), 1u);
    EXPECT_EQ(count_of(run.trace, "ZOLP_GetVideoFormat()"), 3u);
}

TEST_F(ApiVideoFormat, WithoutTheDecoderDirectoryTheSystemsLibrariesTell) {
    // The same program copied where no decoder directory lies beside it: the probe loads the
    // system's libraries of the same sonames instead, and says so.
    std::string host_dir = fs::weakly_canonical(tmp_.file("host")).string();
    fs::create_directories(host_dir);
    std::string copy = host_dir + "/" + fs::path(self()).filename().string();
    fs::copy_file(self(), copy);
    ChildRun run = run_child(copy, files_, {1, 2, -1}, tmp_.file("trace.txt"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count_of(run.trace, "ZOLP_GetVideoFormat()"), 3u);
    EXPECT_GE(count_of(run.trace, "ZOL_H264_Sdk::LoadDecoder: no usable FFmpeg in " + host_dir +
                                      "/Decoder/Decoder_98; the system's libraries are used"),
              1u);
}

}  // namespace
