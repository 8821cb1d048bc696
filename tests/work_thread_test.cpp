// Starting and stopping worker threads.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "playsdk/support/work_thread.h"

namespace {

struct Worker {
    CWorkThread thread;
    std::atomic<int> passes{0};
    std::atomic<bool> ended{false};
    int ignore_flag_ms = 0;                  // >0: keep running this long after the stop request
    std::atomic<bool>* ended_out = nullptr;  // outlives the worker object

    static unsigned Proc(void* arg) {
        auto* self = static_cast<Worker*>(arg);
        while (self->thread.IsRunning()) {
            ++self->passes;
            zolp::sleep_ms(1);
        }
        if (self->ignore_flag_ms > 0) zolp::sleep_ms(self->ignore_flag_ms);
        self->ended = true;
        if (self->ended_out) *self->ended_out = true;
        return 0;
    }
    Worker() {
        thread.SetRunAtOnce(true);
        thread.SetProc(&Worker::Proc, this);
    }
};

TEST(WorkThread, StartWithoutProcedureFails) {
    CWorkThread t;
    EXPECT_FALSE(t.StartThread());
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.HasThread());
    t.StopThread();  // never started: nothing happens
    EXPECT_FALSE(t.IsRunning());
}

TEST(WorkThread, SecondStartFailsAndTheFirstThreadGoesOn) {
    Worker w;
    ASSERT_TRUE(w.thread.StartThread());
    EXPECT_TRUE(w.thread.IsRunning());
    EXPECT_FALSE(w.thread.StartThread());
    zolp::sleep_ms(20);
    EXPECT_GT(w.passes.load(), 0);
    EXPECT_FALSE(w.ended.load());
    w.thread.SetWaitTime(1000);
    w.thread.StopThread();
    EXPECT_TRUE(w.ended.load());
}

TEST(WorkThread, StopReturnsAsSoonAsAPromptWorkerEnds) {
    Worker w;
    ASSERT_TRUE(w.thread.StartThread());
    zolp::sleep_ms(10);
    w.thread.SetWaitTime(1000);
    double t0 = zolp::monotonic_ms();
    w.thread.StopThread();
    EXPECT_LT(zolp::monotonic_ms() - t0, 200.0);
    EXPECT_TRUE(w.ended.load());
    EXPECT_FALSE(w.thread.IsRunning());
    EXPECT_FALSE(w.thread.HasThread());
    // Can be started again after a stop.
    w.ended = false;
    ASSERT_TRUE(w.thread.StartThread());
    w.thread.StopThread();
    EXPECT_TRUE(w.ended.load());
}

TEST(WorkThread, WorkerOutlivingTheWaitTimeIsWaitedForWithATraceLine) {
    zolp::DebugCapture capture;
    Worker w;
    w.ignore_flag_ms = 300;
    ASSERT_TRUE(w.thread.StartThread());
    w.thread.SetWaitTime(100);
    double t0 = zolp::monotonic_ms();
    w.thread.StopThread();
    double took = zolp::monotonic_ms() - t0;
    // Never killed: the worker ran to its end before StopThread returned.
    EXPECT_TRUE(w.ended.load());
    EXPECT_GE(took, 250.0);
    EXPECT_TRUE(capture.contains("still running after 100 ms"));
}

TEST(WorkThread, DestroyingTheObjectClearsTheFlagAndOutlivesNoWorker) {
    std::atomic<bool> ended{false};
    auto w = std::make_unique<Worker>();
    w->ended_out = &ended;
    w->ignore_flag_ms = 50;  // still busy when the owner goes away
    ASSERT_TRUE(w->thread.StartThread());
    zolp::sleep_ms(5);
    // The worker sees the flag cleared and has ended by the time the object is gone, so it
    // never touches a freed owner (ASan would report it).
    w.reset();
    EXPECT_TRUE(ended.load());
}

}  // namespace
