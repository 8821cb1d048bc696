// Eight threads open, play, seek, step, change speed, snapshot, cut clips, export and close
// recordings and block files, and make, drive and destroy groups of them, for about 20 seconds
// (ZOLP_STRESS_SECONDS changes it; scripts/stress runs it longer). Handles and groups are
// shared: a thread calls and closes handles other threads opened, exports run while other
// threads close their handles (an export's progress hands its own handle to a closing thread),
// groups are destroyed while they play, and members are closed while in a group. Nothing may
// crash, hang, leak a descriptor, fail a close of a handle (or a destroy of a group) it took out
// of its slot, or refuse a fresh handle for a group; the sanitizer builds check memory and
// races on the way.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/descriptors.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

constexpr int kThreads = 8;
constexpr int kSlots = 6;
constexpr int kGroupSlots = 2;
constexpr uint32_t kBase = 1700028800u;  // block clock of the block file's first frame

double stress_seconds() {
    const char* s = std::getenv("ZOLP_STRESS_SECONDS");
    const double v = s != nullptr ? std::atof(s) : 0.0;
    return v > 0.0 ? v : 20.0;
}

// Handles and groups shared between the threads. A slot's value is taken out (exchanged for 0)
// by the one thread that closes or destroys it.
struct Slots {
    std::array<std::atomic<long>, kSlots> handle{};
    std::array<std::atomic<long>, kGroupSlots> group{};
};

// A thread that closes the handles it is given, so a close runs while the call that gave it
// (an export, from its progress callback) is still in flight on another thread.
class Closer {
public:
    explicit Closer(std::function<void(const std::string&)> fail)
        : fail_(std::move(fail)), thread_([this] { Run(); }) {}
    ~Closer() { Finish(); }
    // Closes what is queued and ends the thread.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void Close(long h) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(h);
        }
        wake_.notify_all();
    }
    long closed() const { return closed_.load(); }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            const long h = queue_.front();
            queue_.pop_front();
            lock.unlock();
            if (ZOLP_CloseFile(h) != 1) fail_("close during an export failed");
            closed_.fetch_add(1);
            lock.lock();
        }
    }
    std::function<void(const std::string&)> fail_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<long> queue_;
    bool stop_ = false;
    std::atomic<long> closed_{0};
    std::thread thread_;
};

// What an export's progress callback needs to hand its handle to the closer once.
struct ExportClose {
    std::atomic<long>* slot;
    long handle;
    Closer* closer;
    bool handed = false;
};

int hand_to_closer(int percent, void* user) {
    auto* e = static_cast<ExportClose*>(user);
    if (!e->handed && percent >= 0) {
        long h = e->handle;
        if (e->slot->compare_exchange_strong(h, 0)) e->closer->Close(e->handle);
        e->handed = true;
    }
    return 1;
}

class ApiStress : public ::testing::Test {
protected:
    void SetUp() override {
        BlockSpec spec;
        spec.media.frame_count = 30;
        spec.media.gop = 5;
        spec.media.fps = 10;
        spec.media.width = 176;
        spec.media.height = 144;
        spec.start_time = kBase;
        spec.position_track = true;
        ASSERT_TRUE(write_block_file(block_, spec, nullptr, nullptr));
        RecordingSpec rspec;
        rspec.media = spec.media;
        ASSERT_TRUE(write_recording(recording_, rspec, nullptr, nullptr));
    }
    zolp_test::TempDir dir_;
    std::string block_ = dir_.file("block.tmm");
    std::string recording_ = dir_.file("recording.tmm");
};

TEST_F(ApiStress, EightThreadsOpenPlayMoveExportGroupAndCloseSharedHandles) {
    setenv("TZ", "UTC", 1);
    const size_t fds_before = zolp_test::open_descriptors();
    const double seconds = stress_seconds();
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    Slots slots;
    std::atomic<long> ops{0};
    std::atomic<long> opens{0};
    std::atomic<long> closes{0};
    std::atomic<int> failures{0};
    std::mutex failure_mutex;
    std::string first_failure;
    std::atomic<long> exports{0};
    std::atomic<long> groups_made{0};
    std::atomic<long> groups_ended{0};
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (failures.fetch_add(1) == 0) first_failure = what;
    };
    Closer closer(fail);

    // Groups: made, filled, driven and destroyed while their members play and close; a fresh
    // handle, which no other thread knows yet, must always be taken by a new group.
    auto group_op = [&](std::mt19937& rng, int gslot, long h, ZOLP_HWND surface) {
        std::atomic<long>& slot = slots.group[gslot];
        long g = slot.load();
        if (g == 0) {
            const long made = ZOLP_GroupCreate();
            if (made <= 0) return fail("group create failed");
            groups_made.fetch_add(1);
            long expected = 0;
            if (!slot.compare_exchange_strong(expected, made)) {
                if (ZOLP_GroupDestroy(made) != 1) fail("destroy of an unshared group failed");
                groups_ended.fetch_add(1);
            }
            return;
        }
        switch (rng() % 10) {
            case 0:
            case 1:
                if (h != 0 && ZOLP_Play(h, surface) == 1) ZOLP_GroupAdd(g, h);
                break;
            case 2:
                ZOLP_GroupPlay(g);
                break;
            case 3:
                ZOLP_GroupPause(g);
                break;
            case 4:
                ZOLP_GroupSetTime(g, static_cast<long long>(kBase) * 1000 + rng() % 3000);
                break;
            case 5:
                ZOLP_GroupStep(g, (rng() & 1) != 0 ? 1 : -1);
                ZOLP_GroupGetTime(g);
                break;
            case 6:
                ZOLP_GroupSetSpeed(g, static_cast<int>(rng() % 9) - 4);
                ZOLP_GroupGetSpeed(g);
                break;
            case 7:
                if (h != 0) ZOLP_GroupRemove(g, h);
                break;
            case 8:
                // Destroyed while its members play.
                if (slot.compare_exchange_strong(g, 0)) {
                    if (ZOLP_GroupDestroy(g) != 1) fail("destroy of a live group failed");
                    groups_ended.fetch_add(1);
                }
                break;
            default: {
                // A member closed while in the shared group, then at once a fresh handle (whose
                // record often takes the closed one's address): a group of its own must take it,
                // then the shared one, and it is shared.
                auto open_playing = [&]() -> long {
                    long opened = 0;
                    if (ZOLP_OpenBlockFile(block_.c_str(), opened, 0, nullptr, nullptr) != 1 ||
                        opened == 0) {
                        fail("open failed");
                        return 0;
                    }
                    opens.fetch_add(1);
                    if (ZOLP_Play(opened, surface) != 1) fail("play of a fresh handle failed");
                    return opened;
                };
                const long member = open_playing();
                if (member == 0) return;
                ZOLP_GroupAdd(g, member);
                if (ZOLP_CloseFile(member) != 1) fail("close of a group member failed");
                closes.fetch_add(1);
                const long fresh = open_playing();
                if (fresh == 0) return;
                const long own = ZOLP_GroupCreate();
                groups_made.fetch_add(1);
                if (ZOLP_GroupAdd(own, fresh) != 1)
                    fail("a new group refused a fresh handle: a group holds a closed member");
                if (ZOLP_GroupDestroy(own) != 1) fail("destroy of an unshared group failed");
                groups_ended.fetch_add(1);
                ZOLP_GroupAdd(g, fresh);
                long expected = 0;
                if (!slots.handle[rng() % kSlots].compare_exchange_strong(expected, fresh)) {
                    // A member closed while in the group.
                    if (ZOLP_CloseFile(fresh) != 1) fail("close of an unshared handle failed");
                    closes.fetch_add(1);
                }
                break;
            }
        }
    };

    // A progress watchdog: a call that never returns ends the run with a message.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        long seen = -1;
        auto last = std::chrono::steady_clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long now_ops = ops.load();
            if (now_ops != seen) {
                seen = now_ops;
                last = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(60)) {
                std::fprintf(stderr, "stress: no call returned for 60 s: hung\n");
                std::abort();
            }
        }
    });

    auto worker = [&](int id) {
        std::mt19937 rng(static_cast<unsigned>(1234 + id));
        ZOLP_HWND surface = ZOLP_CreateMemorySurface(88, 72);
        const std::string snap = dir_.file("snap" + std::to_string(id) + ".bmp");
        const std::string clip = dir_.file("clip" + std::to_string(id) + ".tmm");
        const std::string mp4 = dir_.file("export" + std::to_string(id) + ".mp4");
        const std::string png = dir_.file("sheet" + std::to_string(id) + ".png");
        const std::string gpx = dir_.file("track" + std::to_string(id) + ".gpx");
        while (std::chrono::steady_clock::now() < until) {
            const int slot = static_cast<int>(rng() % kSlots);
            const int gslot = static_cast<int>(rng() % kGroupSlots);
            long h = slots.handle[slot].load();
            if (rng() % 8 == 0) {
                group_op(rng, gslot, h, surface);
                ops.fetch_add(1);
                continue;
            }
            if (h == 0) {
                long opened = 0;
                const bool block = (rng() & 1) != 0;
                const int r = block
                                  ? ZOLP_OpenBlockFile(block_.c_str(), opened, 0, nullptr, nullptr)
                                  : ZOLP_OpenFile(recording_.c_str(), opened, nullptr, nullptr);
                ops.fetch_add(1);
                if (r != 1 || opened == 0) {
                    fail("open failed");
                    continue;
                }
                opens.fetch_add(1);
                long expected = 0;
                if (!slots.handle[slot].compare_exchange_strong(expected, opened)) {
                    if (ZOLP_CloseFile(opened) != 1) fail("close of an unshared handle failed");
                    closes.fetch_add(1);
                }
                continue;
            }
            const unsigned pick = rng() % 24;
            switch (pick) {
                case 0:
                case 1: {
                    // Close it, if this thread is the one that takes it out of the slot.
                    if (slots.handle[slot].compare_exchange_strong(h, 0)) {
                        if (ZOLP_CloseFile(h) != 1) fail("close of a live handle failed");
                        closes.fetch_add(1);
                        // No check on the closed value here: another thread may already have
                        // opened a file whose record took the same address (the race tests
                        // check the null-handle values where no open runs meanwhile).
                    }
                    break;
                }
                case 2:
                case 3:
                    ZOLP_Play(h, surface);
                    break;
                case 4:
                    ZOLP_SetPlayIFrames(h, rng() % 6);
                    break;
                case 5:
                    ZOLP_SetPlayTime(h, ZOLP_GetStartTime(h) + rng() % 3);
                    break;
                case 6:
                    ZOLP_OneByOne(h);
                    break;
                case 7:
                    ZOLP_Fast(h);
                    break;
                case 8:
                    ZOLP_Slow(h);
                    break;
                case 9:
                    ZOLP_Pause(h, static_cast<int>(rng() & 1));
                    break;
                case 10:
                    ZOLP_GetPicture(h, snap.c_str());
                    break;
                case 11: {
                    // Block files only; a recording answers 0.
                    COleDateTime from, to;
                    from.SetDateTime(2023, 11, 14, 22, 13, 20);
                    to.SetDateTime(2023, 11, 14, 22, 13, 22);
                    ZOLP_ClipFile(h, clip.c_str(), &from, &to);
                    break;
                }
                case 12:
                    // ZOLP_Stop ends the handle as a close does.
                    if (slots.handle[slot].compare_exchange_strong(h, 0)) {
                        if (ZOLP_Stop(h) != 1) fail("stop of a live handle failed");
                        closes.fetch_add(1);
                    }
                    break;
                case 13:
                    ZOLP_StopSound(h);
                    ZOLP_PlaySound(h);
                    break;
                case 14: {
                    // An export whose handle a closing thread ends while it runs.
                    ExportClose e{&slots.handle[slot], h, &closer};
                    const int r = ZOLP_ExportMp4(h, mp4.c_str(), 0, 0, &hand_to_closer, &e);
                    if (r != 1 && r != 0 && r != -1) fail("export gave " + std::to_string(r));
                    if (e.handed && r == 1 && !std::ifstream(mp4)) fail("export left no file");
                    exports.fetch_add(1);
                    break;
                }
                case 15:
                    ZOLP_ExportContactSheet(h, png.c_str(), 1, 2);
                    exports.fetch_add(1);
                    break;
                case 16: {
                    int skipped = 0;
                    ZOLP_ExportTrack(h, gpx.c_str(), static_cast<int>(rng() % 5), &skipped);
                    ZOLP_GetTrackText(h, ZOLP_TRACK_CSV, nullptr, 0);
                    exports.fetch_add(1);
                    break;
                }
                default: {
                    unsigned int start = 0, end = 0;
                    ZOLP_GetFileTime(h, start, end);
                    ZOLP_GetPlayedTime(h);
                    ZOLP_GetCurTime(h);
                    ZOLP_GetPlayIFrames(h);
                    ZOLP_GetPlaySpeed(h);
                    if (end < start) fail("end before start");
                    break;
                }
            }
            ops.fetch_add(1);
        }
        ZOLP_DestroyMemorySurface(surface);
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
    for (std::thread& t : threads) t.join();
    for (auto& slot : slots.group) {
        const long g = slot.exchange(0);
        if (g != 0) {
            EXPECT_EQ(ZOLP_GroupDestroy(g), 1);
            groups_ended.fetch_add(1);
        }
    }
    for (auto& slot : slots.handle) {
        const long h = slot.exchange(0);
        if (h != 0) {
            EXPECT_EQ(ZOLP_CloseFile(h), 1);
            closes.fetch_add(1);
        }
    }
    done = true;
    watchdog.join();
    // Every export has returned: the closer ends once it has closed what it was handed.
    closer.Finish();
    const long closed_by_closer = closer.closed();

    EXPECT_EQ(failures.load(), 0) << first_failure;
    EXPECT_EQ(opens.load(), closes.load() + closed_by_closer);
    EXPECT_EQ(groups_made.load(), groups_ended.load());
    EXPECT_GT(opens.load(), kThreads);
    EXPECT_GT(exports.load(), 0);
    EXPECT_GT(closed_by_closer, 0);
    EXPECT_GT(groups_made.load(), 0);
    EXPECT_EQ(zolp_test::open_descriptors(), fds_before);
    std::printf(
        "stress: %.0f s, %ld calls, %ld opens, %ld exports (%ld handles closed during "
        "one), %ld groups\n",
        seconds, ops.load(), opens.load(), exports.load(), closed_by_closer, groups_made.load());
}

}  // namespace
