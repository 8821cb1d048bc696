// The feeder: the one read-and-feed loop of the players. Each pass reads one unit from a frame
// source under its owner's read lock (positioning moves the source under the same lock, so a
// pass is always before or after a whole frame) and hands it on outside the lock; where the
// source ends it asks its target what to do (wait, read on, stop).
//
// A feeder knows nothing of the player it feeds: its target (FeedTarget) puts the source where
// the player's read position is, does the player's accounting for each unit, hands units to
// the decoder-renderer and waits at the end. It runs on whichever thread calls Run: a
// recording's or block file's read thread, an array's play thread.
#pragma once

#include <cstdint>

#include "playsdk/source/frame_source.h"
#include "playsdk/support/vmt.h"

namespace zolp::source {

// What the feed does after its source gave no unit.
enum class AfterEnd {
    kWait,  // FeedTarget::Idle, then read again from where the source stands
    kRead,  // read again at once (the target put the source somewhere new: the next file)
    kStop,  // the feed is over
};

class FeedTarget {
public:
    virtual ~FeedTarget() = default;
    // Whether the feed goes on: asked before each pass and after each hand-over.
    virtual bool Feeding() = 0;
    // Outside the read lock, at the start of each pass (before the lock is taken).
    virtual void StartPass() {}
    // Under the read lock, before each read: puts the source at the player's read position and
    // gives the serial of that position, which every unit read in the pass carries.
    virtual uint32_t Prepare(FrameSource& source) = 0;
    // Under the read lock, after a unit was read: the player's accounting. False leaves the unit
    // out (it is not handed on).
    virtual bool Read(FrameSource& source, const SourceUnit& unit) = 0;
    // Outside the read lock: hands the unit read under `serial` on (waiting for room as long as
    // the position and the feed last).
    virtual void Feed(const SourceUnit& unit, uint32_t serial) = 0;
    // Under the read lock: the source gave `why` (kEnd, kDamage, kPending) instead of a unit;
    // `at` holds where. Asked at every pass that finds no unit.
    virtual AfterEnd Ended(FrameSource& source, Next why, const SourceUnit& at,
                           uint32_t serial) = 0;
    // Outside the read lock, after kWait: waits until there may be something to read.
    virtual void Idle(Next why, uint32_t serial) = 0;
};

class Feeder {
public:
    // `read_lock` may be null: nobody else moves the source.
    Feeder(FrameSource& source, FeedTarget& target, CSWSyncObject* read_lock)
        : source_(source), target_(target), lock_(read_lock) {}
    // The loop, on the calling thread, until the target stops feeding or the lock fails.
    void Run();

private:
    FrameSource& source_;
    FeedTarget& target_;
    CSWSyncObject* lock_;
};

}  // namespace zolp::source
