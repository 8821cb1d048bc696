// The feeder: what runs under the read lock and what outside it, the serial each unit carries,
// and what the feed does after its source gives no unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playsdk/source/feeder.h"

namespace {

using zolp::source::AfterEnd;
using zolp::source::FrameSource;
using zolp::source::Next;
using zolp::source::SourceUnit;

// A read lock that counts how often it is held.
class CountingLock : public CSWSyncObject {
public:
    // Counts depth and blocks nobody, which is enough because the feeder runs on the test's own
    // thread. A count above zero means the lock is held, and zero at the end means each Lock had
    // its Unlock.
    CountingLock() : CSWSyncObject(nullptr) {}
    BOOL Lock(DWORD) override {
        ++held;
        return TRUE;
    }
    using CSWSyncObject::Unlock;
    BOOL Unlock() override {
        --held;
        return TRUE;
    }
    int held = 0;
};

// Gives its script's answers in turn; a unit's offset names it.
class ScriptSource : public FrameSource {
public:
    explicit ScriptSource(std::vector<Next> script) : script_(std::move(script)) {}
    bool SeekEntry(size_t) override { return false; }
    bool SeekTime(int64_t) override { return false; }
    void SeekOffset(int64_t offset) override { pos_ = offset; }
    int64_t Position() const override { return pos_; }
    Next NextUnit(SourceUnit* out) override {
        *out = SourceUnit();
        // The offset is the script place before it moves on, so answers that are not units carry
        // one too. Past the end of the script the place stays put and the answer is kEnd each
        // time.
        out->offset = static_cast<int64_t>(next_);
        return next_ < script_.size() ? script_[next_++] : Next::kEnd;
    }

private:
    std::vector<Next> script_;
    size_t next_ = 0;
    int64_t pos_ = 0;
};

// Notes each call with whether the lock was held, the unit (its script place) and the serial.
class LogTarget : public zolp::source::FeedTarget {
public:
    LogTarget(CountingLock& lock, std::vector<AfterEnd> after) : lock_(lock), after_(after) {}
    bool Feeding() override { return feeding; }
    // Takes a new serial on every call, even when no unit follows, so the serial counts rounds of
    // the feeder and not units fed.
    uint32_t Prepare(FrameSource&) override {
        Note("prepare", -1, ++serial_);
        return serial_;
    }
    bool Read(FrameSource&, const SourceUnit& unit) override {
        Note("read", unit.offset, 0);
        return unit.offset != 1;  // the second unit is left out
    }
    void Feed(const SourceUnit& unit, uint32_t serial) override {
        Note("feed", unit.offset, serial);
    }
    // Hands out the given answers in turn and then kStop, so a run cannot go on for ever once the
    // list is used up. kPending is logged as "end", since only damage gets its own word.
    AfterEnd Ended(FrameSource&, Next why, const SourceUnit& at, uint32_t) override {
        Note(why == Next::kDamage ? "damage" : "end", at.offset, 0);
        const AfterEnd then = ends_ < after_.size() ? after_[ends_] : AfterEnd::kStop;
        ++ends_;
        return then;
    }
    void Idle(Next, uint32_t serial) override { Note("idle", -1, serial); }

    std::vector<std::string> log;
    bool feeding = true;

private:
    // A unit of -1 or a serial of 0 means there is none and leaves that part out of the line. Unit
    // 0 is a real place and is printed.
    void Note(const char* what, int64_t unit, uint32_t serial) {
        std::string line = std::string(what) + (lock_.held > 0 ? " locked" : " unlocked");
        if (unit >= 0) line += " unit " + std::to_string(unit);
        if (serial > 0) line += " serial " + std::to_string(serial);
        log.push_back(line);
    }
    CountingLock& lock_;
    std::vector<AfterEnd> after_;
    size_t ends_ = 0;
    uint32_t serial_ = 0;
};

TEST(Feeder, ReadsUnderTheLockFeedsOutsideItAndAsksItsTargetAtTheEnd) {
    CountingLock lock;
    // Places 0 to 6 are the unit numbers in the log. The three answers below go to places 2, 4 and
    // 6: kWait brings an idle call outside the lock, kRead starts the next round directly, and
    // kStop ends the run.
    ScriptSource source({Next::kUnit, Next::kUnit, Next::kEnd, Next::kUnit, Next::kDamage,
                         Next::kUnit, Next::kPending});
    LogTarget target(lock, {AfterEnd::kWait, AfterEnd::kRead, AfterEnd::kStop});
    zolp::source::Feeder(source, target, &lock).Run();
    const std::vector<std::string> want = {
        "prepare locked serial 1", "read locked unit 0",   "feed unlocked unit 0 serial 1",
        "prepare locked serial 2", "read locked unit 1",  // left out: not fed
        "prepare locked serial 3", "end locked unit 2",    "idle unlocked serial 3",
        "prepare locked serial 4", "read locked unit 3",   "feed unlocked unit 3 serial 4",
        "prepare locked serial 5", "damage locked unit 4",  // read on at once: no idle
        "prepare locked serial 6", "read locked unit 5",   "feed unlocked unit 5 serial 6",
        "prepare locked serial 7", "end locked unit 6",  // stop
    };
    EXPECT_EQ(target.log, want);
    EXPECT_EQ(lock.held, 0);
}

TEST(Feeder, EndsWhenItsTargetStopsFeedingAndRunsWithoutALock) {
    // Only the log target sees this lock. The feeder is given a null one, so the count stays 0 and
    // each line reads "unlocked".
    CountingLock unused;
    ScriptSource source({Next::kUnit, Next::kUnit, Next::kUnit});
    struct StopAfterFirst : LogTarget {
        using LogTarget::LogTarget;
        void Feed(const SourceUnit& unit, uint32_t serial) override {
            LogTarget::Feed(unit, serial);
            // Feeding() is asked again before the next round, so the log ends here: no second
            // prepare, although the script still has two units.
            feeding = false;
        }
    } stopping(unused, {});
    zolp::source::Feeder(source, stopping, nullptr).Run();
    const std::vector<std::string> want = {"prepare unlocked serial 1", "read unlocked unit 0",
                                           "feed unlocked unit 0 serial 1"};
    EXPECT_EQ(stopping.log, want);
}

}  // namespace
