// A player that does nothing costs nothing: a process holding one player that is open and not
// playing, paused, or past its last picture makes (almost) no wake-ups on any thread of its own.
// The one periodic look left is a paused or finished picture's window check (its window may
// be resized or uncovered and need the picture again), every 100 ms.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/temp_dir.h"
#include "support/writer_media.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

// Context switches of every thread of this process but the calling one: each wake-up of a
// sleeping thread counts one.
long OtherThreadsSwitches() {
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
        }
    }
    return total;
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

enum class Kind { kRecording, kBlock, kArray, kCompressed, kMedia };
enum class Mode { kOpen, kPaused, kEnded };

struct Case {
    const char* name;
    Kind kind;
    Mode mode;
};

// 2 s of 176 x 144 pictures at 10 a second.
constexpr int kFrames = 20;

class ApiIdle : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        zolp::writer::MediaSpec media = zolp_test::key_frame_a_second(kFrames / 10);
        std::string error;
        switch (GetParam().kind) {
            case Kind::kRecording: {
                zolp::writer::RecordingSpec spec;
                spec.media = media;
                path_ = dir_.file("idle.tmm");
                ASSERT_TRUE(zolp::writer::write_recording(path_, spec, nullptr, &error)) << error;
                ASSERT_EQ(ZOLP_OpenFile(path_.c_str(), handle_, nullptr, nullptr), 1);
                break;
            }
            case Kind::kBlock:
            case Kind::kCompressed: {
                zolp::writer::BlockSpec spec;
                spec.media = media;
                path_ = dir_.file("idle.tmm");
                ASSERT_TRUE(zolp::writer::write_block_file(path_, spec, nullptr, &error)) << error;
                if (GetParam().kind == Kind::kBlock)
                    ASSERT_EQ(ZOLP_OpenBlockFile(path_.c_str(), handle_, 0, nullptr, nullptr), 1);
                else
                    ASSERT_EQ(
                        ZOLP_OpenBlockFileByCompress(path_.c_str(), handle_, 0, nullptr, nullptr),
                        1);
                break;
            }
            case Kind::kArray: {
                zolp::writer::BlockSpec spec;
                spec.media = media;
                path_ = dir_.file("idle.tmm");
                zolp::writer::BlockInfo info;
                ASSERT_TRUE(zolp::writer::write_block_file(path_, spec, &info, &error)) << error;
                desc_.add(path_, info.entries.front().nTime - 28800,
                          info.entries.back().nTime - 28800 + 1);
                desc_.array.dwBeginTime = desc_.tables.front()->dwBeginTime;
                desc_.array.dwEndTime = desc_.tables.front()->dwEndTime;
                ASSERT_EQ(ZOLP_OpenBlockFileArray(&desc_.array, handle_, nullptr, nullptr), 1);
                break;
            }
            case Kind::kMedia: {
                path_ = dir_.file("idle.nvm");
                ASSERT_TRUE(zolp::writer::write_media_file(path_, media, nullptr, &error)) << error;
                ASSERT_EQ(ZOLP_OpenFile(path_.c_str(), handle_, nullptr, nullptr), 1);
                break;
            }
        }
        ASSERT_NE(handle_, 0);
        surface_ = ZOLP_CreateMemorySurface(176, 144);
        ASSERT_NE(surface_, nullptr);
    }
    void TearDown() override {
        if (handle_ != 0) ZOLP_CloseFile(handle_);
        if (surface_ != nullptr) ZOLP_DestroyMemorySurface(surface_);
    }

    zolp_test::TempDir dir_;
    zolp_test::ArrayDesc desc_;
    std::string path_;
    long handle_ = 0;
    HWND surface_ = nullptr;
};

TEST_P(ApiIdle, AnIdlePlayerMakesNoWakeUpsButItsWindowCheck) {
    const Case& c = GetParam();
    if (c.mode != Mode::kOpen) {
        ASSERT_EQ(ZOLP_Play(handle_, surface_), 1);
        if (c.mode == Mode::kPaused) {
            SleepMs(500);
            ZOLP_Pause(handle_, 1);
        } else {
            SleepMs(kFrames * 100 + 1000);  // the whole file, and its start-up
        }
        ASSERT_GT(ZOLP_GetMemorySurfaceDrawCount(surface_), 0) << c.name;
    }
    SleepMs(300);  // what was on its way settles
    const long before = OtherThreadsSwitches();
    SleepMs(1000);
    const long wakes = OtherThreadsSwitches() - before;
    // A window check every 100 ms makes 10; a thread polling in slices of 50 ms or less, or a
    // 1 ms timer, makes 20 or more.
    EXPECT_LE(wakes, 15) << c.name;
}

const Case kCases[] = {
    {"RecordingOpen", Kind::kRecording, Mode::kOpen},
    {"RecordingPaused", Kind::kRecording, Mode::kPaused},
    {"RecordingEnded", Kind::kRecording, Mode::kEnded},
    {"BlockFileOpen", Kind::kBlock, Mode::kOpen},
    {"BlockFilePaused", Kind::kBlock, Mode::kPaused},
    {"BlockFileEnded", Kind::kBlock, Mode::kEnded},
    {"ArrayOpen", Kind::kArray, Mode::kOpen},
    {"ArrayPaused", Kind::kArray, Mode::kPaused},
    {"ArrayEnded", Kind::kArray, Mode::kEnded},
    {"CompressedOpen", Kind::kCompressed, Mode::kOpen},
    {"CompressedPaused", Kind::kCompressed, Mode::kPaused},
    {"CompressedEnded", Kind::kCompressed, Mode::kEnded},
    {"MediaOpen", Kind::kMedia, Mode::kOpen},
    {"MediaPaused", Kind::kMedia, Mode::kPaused},
    {"MediaEnded", Kind::kMedia, Mode::kEnded},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ApiIdle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
