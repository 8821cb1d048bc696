// ZOLP_OpenMediaFile: a media file opens by its content, whatever its name, as the same
// media-file player as a ".nvm" name; files that are no media file and bad paths do not open,
// with the reason left for ZOLP_GetLastError, and ZOLP_OpenFile keeps choosing by the name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ZOLPlaySDK.h"
#include "support/temp_dir.h"
#include "support/writer_media.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"
#include "zolplay_c.h"

namespace {

namespace zw = zolp::writer;

std::string last_error(int* code) {
    char text[512] = "";
    *code = ZOLP_GetLastError(text, sizeof(text));
    return text;
}

TEST(OpenMediaFile, AnyNameOfAMediaFileOpensAsAMediaFile) {
    zolp_test::TempDir dir;
    const zw::MediaSpec spec = zolp_test::key_frame_a_second(2);
    for (const char* name : {"clip.mp4", "clip.tmm", "clip", "clip.NVM"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(zw::write_media_file(path, spec, nullptr)) << name;
        long h = 0;
        ASSERT_EQ(ZOLP_OpenMediaFile(path.c_str(), h), 1) << name;
        ASSERT_NE(h, 0) << name;
        int code = -1;
        last_error(&code);
        EXPECT_EQ(code, ZOLP_ERROR_NONE) << name;
        // The media-file player's answers: its details and its length in seconds.
        EXPECT_GT(ZOLP_GetMediaInfo(h, nullptr, 0), 0) << name;
        EXPECT_EQ(ZOLP_GetEndTime(h), 2u) << name;
        EXPECT_EQ(ZOLP_CloseFile(h), 1) << name;
    }
    // ZOLP_OpenFile still goes by the name: an ".mp4" opens nothing, a ".tmm" is no recording.
    long h = 7;
    EXPECT_EQ(ZOLP_OpenFile(dir.file("clip.mp4").c_str(), h, nullptr, nullptr), 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(ZOLP_OpenFile(dir.file("clip.tmm").c_str(), nullptr, nullptr), 0);
}

TEST(OpenMediaFile, WhatIsNoMediaFileDoesNotOpenAndSaysWhy) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    zw::RecordingSpec rspec;
    rspec.media = zolp_test::key_frame_a_second(1);
    ASSERT_TRUE(zw::write_recording(rec, rspec, nullptr));
    // FFmpeg alone would read their pictures as a raw H.264 stream.
    const std::string block = dir.file("block.mp4");
    zw::BlockSpec bspec;
    bspec.media = zolp_test::key_frame_a_second(1);
    ASSERT_TRUE(zw::write_block_file(block, bspec, nullptr));
    const std::string text = dir.file("notes.mp4");
    ASSERT_TRUE(zolp_test::write_text(text, "no pictures here\n"));
    const std::string long_path = dir.file(std::string(300, 'a') + ".mp4");
    const struct {
        const char* what;
        const char* path;
        int code;
        std::string says;
    } cases[] = {
        {"a recording", rec.c_str(), ZOLP_ERROR_INPUT, "rec.tmm is a recording, not a media file"},
        {"a block file", block.c_str(), ZOLP_ERROR_INPUT, "is a block file, not a media file"},
        {"a text", text.c_str(), ZOLP_ERROR_INPUT, "is not a media file"},
        {"a missing file", "/nonexistent/clip.mp4", ZOLP_ERROR_INPUT, "cannot open"},
        {"a directory", dir.path().c_str(), ZOLP_ERROR_INPUT, "is a directory"},
        {"a long path", long_path.c_str(), ZOLP_ERROR_ARGUMENT, "at most 259"},
        {"no path", nullptr, ZOLP_ERROR_ARGUMENT, "no path"},
    };
    for (const auto& c : cases) {
        long h = 12345;
        EXPECT_EQ(ZOLP_OpenMediaFile(c.path, h), 0) << c.what;
        EXPECT_EQ(h, 12345) << c.what;
        int code = -1;
        const std::string why = last_error(&code);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    }
    // The C form: the handle through a pointer; a null one opens nothing.
    long h = 0;
    EXPECT_EQ(ZOLP_C_OpenMediaFile(rec.c_str(), &h), 0);
    EXPECT_EQ(ZOLP_C_OpenMediaFile(rec.c_str(), nullptr), 0);
}

}  // namespace
