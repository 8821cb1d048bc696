// Waiting for a file to change: a write ends the wait, an interrupt ends it (also one that came
// before the wait), a wait without either lasts its time-out, and a file watched through its
// open descriptor is the one written to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/file_watch.h"
#include "support/temp_dir.h"

namespace {

using Woken = zolp::FileWatch::Woken;

void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(FileWatch, AWriteEndsTheWaitAndAQuietFileLastsTheTimeOut) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("growing.tmm");
    append(path, "head");
    zolp::FileWatch watch;
    ASSERT_TRUE(watch.Watch(path));
    EXPECT_TRUE(watch.Watching());

    double t0 = zolp::monotonic_ms();
    EXPECT_EQ(watch.Wait(60), Woken::kTimeout);
    EXPECT_GE(zolp::monotonic_ms() - t0, 59.0);

    std::thread writer([&] {
        zolp::sleep_ms(50);
        append(path, "record");
    });
    t0 = zolp::monotonic_ms();
    EXPECT_EQ(watch.Wait(10000), Woken::kChanged);
    EXPECT_LT(zolp::monotonic_ms() - t0, 5000);
    writer.join();

    // The writer's close may tell once more; once that is read too, a file nobody writes to
    // keeps the wait for its time-out again.
    zolp::sleep_ms(20);
    watch.Wait(0);
    EXPECT_EQ(watch.Wait(30), Woken::kTimeout);
    // A write while nobody waits is kept for the next wait.
    append(path, "more");
    EXPECT_EQ(watch.Wait(10000), Woken::kChanged);
}

TEST(FileWatch, AnInterruptEndsTheWaitAlsoOneThatCameBefore) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("quiet.tmm");
    append(path, "head");
    zolp::FileWatch watch;
    ASSERT_TRUE(watch.Watch(path));

    watch.Interrupt();  // between a reader's last look and its wait
    double t0 = zolp::monotonic_ms();
    EXPECT_EQ(watch.Wait(10000), Woken::kInterrupted);
    EXPECT_LT(zolp::monotonic_ms() - t0, 5000);
    EXPECT_EQ(watch.Wait(30), Woken::kTimeout) << "one interrupt ends one wait";

    std::thread other([&] {
        zolp::sleep_ms(50);
        watch.Interrupt();
    });
    t0 = zolp::monotonic_ms();
    EXPECT_EQ(watch.Wait(-1), Woken::kInterrupted);
    EXPECT_LT(zolp::monotonic_ms() - t0, 5000);
    other.join();

    // Without a file watched, an interrupt still ends the wait.
    watch.Unwatch();
    EXPECT_FALSE(watch.Watching());
    watch.Interrupt();
    EXPECT_EQ(watch.Wait(10000), Woken::kInterrupted);
}

TEST(FileWatch, AFileWatchedThroughItsDescriptorIsTheOneOpen) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("open.tmm");
    append(path, "head");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    zolp::FileWatch watch;
    ASSERT_TRUE(watch.Watch("/proc/self/fd/" + std::to_string(fd)));
    // Another file takes the name: writes to it are not the open file's.
    const std::string moved = dir.file("open_moved.tmm");
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    EXPECT_EQ(watch.Wait(30), Woken::kTimeout);  // a rename is no write
    append(path, "a new file under the old name");
    EXPECT_EQ(watch.Wait(100), Woken::kTimeout);
    append(moved, "record");
    EXPECT_EQ(watch.Wait(10000), Woken::kChanged);
    close(fd);
}

TEST(FileWatch, APathThatCannotBeWatchedIsRefused) {
    zolp_test::TempDir dir;
    zolp::FileWatch watch;
    EXPECT_FALSE(watch.Watch(dir.file("missing.tmm")));
    EXPECT_FALSE(watch.Watching());
    // The waits still end by their time-outs.
    const double t0 = zolp::monotonic_ms();
    EXPECT_EQ(watch.Wait(30), Woken::kTimeout);
    EXPECT_GE(zolp::monotonic_ms() - t0, 29.0);
}

}  // namespace
