// The events and log extension through the public header: end of stream, a damaged frame and a
// finished seek reach the event callback; the log callback gets the trace lines in UTF-8 while
// the trace channel keeps its GBK bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"
#include "support/writer_media.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

struct Event {
    int kind;
    long value;
    std::string text;
};

struct Events {
    static void Callback(long handle, int event, long value, const char* text, void* user) {
        auto* self = static_cast<Events*>(user);
        EXPECT_EQ(handle, self->handle);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back({event, value, text != nullptr ? text : ""});
    }
    std::vector<Event> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    bool has(int kind) {
        for (const Event& e : get())
            if (e.kind == kind) return true;
        return false;
    }
    long handle = 0;
    std::mutex mutex;
    std::vector<Event> seen;
};

zolp::writer::MediaSpec three_seconds() {
    return zolp_test::key_frame_a_second(3);
}

// A move while playing reports the sought picture once it is shown, then the end of the
// stream comes with the last picture's time; recordings and block files alike.
TEST(ApiEvents, SeekDoneAndEndOfStream) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "block file" : "recording");
        zolp_test::TempDir dir;
        const std::string path = dir.file("three_key_frames.tmm");
        uint32_t key2 = 0, last = 0;
        Events events;
        if (block) {
            zolp::writer::BlockSpec spec;
            spec.media = three_seconds();
            zolp::writer::BlockInfo info;
            ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info));
            key2 = info.entries[2].nTime;
            last = key2;
            ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), events.handle, 0, nullptr, nullptr), 1);
        } else {
            zolp::writer::RecordingSpec spec;
            spec.media = three_seconds();
            ASSERT_TRUE(zolp::writer::write_recording(path, spec, nullptr));
            key2 = spec.start_time + 2;
            last = key2;
            events.handle = ZOLP_OpenFile(path.c_str(), nullptr, nullptr);
        }
        ASSERT_NE(events.handle, 0);
        ASSERT_EQ(ZOLP_SetEventCallBack(events.handle, &Events::Callback, &events), 1);
        HWND surface = ZOLP_CreateMemorySurface(176, 144);
        ASSERT_EQ(ZOLP_Play(events.handle, surface), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetCurTime(events.handle) != 0; }));
        ASSERT_EQ(ZOLP_SetPlayIFrames(events.handle, 2), 1);
        ASSERT_TRUE(
            zolp_test::wait_until([&] { return events.has(ZOLP_EVENT_END_OF_STREAM); }, 15000));
        const std::vector<Event> seen = events.get();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0].kind, ZOLP_EVENT_SEEK_DONE);
        EXPECT_EQ(seen[0].value, static_cast<long>(key2));
        EXPECT_EQ(seen.back().kind, ZOLP_EVENT_END_OF_STREAM);
        EXPECT_EQ(seen.back().value, static_cast<long>(last));
        // Removed: nothing more arrives, also from a further move.
        ASSERT_EQ(ZOLP_SetEventCallBack(events.handle, nullptr, nullptr), 1);
        const size_t before = events.get().size();
        ZOLP_SetPlayIFrames(events.handle, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(events.get().size(), before);
        ZOLP_CloseFile(events.handle);
        ZOLP_DestroyMemorySurface(surface);
    }
}

// A frame that runs past the end of the file ends playing with an error event before the end.
TEST(ApiEvents, DamagedBlockFrameIsReported) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("block_truncated_in_frame_12.tmm");
    zolp::writer::BlockSpec spec;
    spec.media = three_seconds();
    spec.media.audio = zolp::writer::AudioKind::kNone;
    zolp::writer::BlockDamageOp cut{zolp::writer::BlockDamage::kTruncate};
    cut.at = 12;
    cut.count = 60;
    spec.damage.push_back(cut);
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, nullptr));
    Events events;
    ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), events.handle, 0, nullptr, nullptr), 1);
    ASSERT_EQ(ZOLP_SetEventCallBack(events.handle, &Events::Callback, &events), 1);
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_EQ(ZOLP_Play(events.handle, surface), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return events.has(ZOLP_EVENT_END_OF_STREAM); }));
    const std::vector<Event> seen = events.get();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, ZOLP_EVENT_ERROR);
    EXPECT_EQ(seen[0].value, -5);
    EXPECT_NE(seen[0].text.find("damaged frame"), std::string::npos) << seen[0].text;
    EXPECT_EQ(seen[1].kind, ZOLP_EVENT_END_OF_STREAM);
    ZOLP_CloseFile(events.handle);
    ZOLP_DestroyMemorySurface(surface);
    // Only open recording and block-file handles take a callback; a closed one no more.
    EXPECT_EQ(ZOLP_SetEventCallBack(0, &Events::Callback, &events), 0);
    EXPECT_EQ(ZOLP_SetEventCallBack(events.handle, &Events::Callback, &events), 0);
}

struct Log {
    static void Callback(const char* text, void* user) {
        auto* self = static_cast<Log*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->text += text;
        // A call from inside the callback traces too, but is not passed back in.
        ZOLP_GetIFrames(0);
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
    std::mutex mutex;
    std::string text;
};

TEST(ApiEvents, LogCallbackGetsUtf8WhileTheChannelKeepsGbk) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("block.tmm");
    zolp::writer::BlockSpec spec;
    spec.media = three_seconds();
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, nullptr));
    Log log;
    const size_t trace_before = zolp_test::trace_text().size();
    ZOLP_SetLogCallBack(&Log::Callback, &log);
    long handle = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(path.c_str(), handle, 0, nullptr, nullptr), 1);
    HWND surface = ZOLP_CreateMemorySurface(176, 144);
    ASSERT_EQ(ZOLP_Play(handle, surface), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return ZOLP_GetCurTime(handle) != 0; }));
    ZOLP_CloseFile(handle);  // the audio loop says it ends, in Chinese
    ZOLP_DestroyMemorySurface(surface);
    ZOLP_SetLogCallBack(nullptr, nullptr);
    ZOLP_GetIFrames(0);  // after removal: only on the channel
    const std::string got = log.get();
    const std::string utf8 = "\xE9\x9F\xB3\xE9\xA2\x91\xE8\xA7\xA3\xE7\xA0\x81";  // 音频解码
    const std::string gbk = "\xD2\xF4\xC6\xB5\xBD\xE2\xC2\xEB";
    EXPECT_NE(got.find("ZOLP_OpenBlockFile()\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("ZOLP_Play()\r\n"), std::string::npos);
    EXPECT_NE(got.find(utf8), std::string::npos) << got;
    EXPECT_EQ(got.find(gbk), std::string::npos);
    // One ZOLP_GetIFrames line per line passed in would be many; none came back in.
    EXPECT_EQ(got.find("ZOLP_GetIFrames()"), std::string::npos);
    const std::string channel = zolp_test::trace_text().substr(trace_before);
    EXPECT_NE(channel.find(gbk), std::string::npos);
    EXPECT_EQ(channel.find(utf8), std::string::npos);
    EXPECT_NE(channel.find("ZOLP_GetIFrames()"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
