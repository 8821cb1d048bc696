/*
 * Runs the passes that carry units from source to target: reading and accounting happen under the
 * read lock, handing on and waiting outside it, so a target waiting for room does not hold up
 * positioning.
 */
#include "playsdk/source/feeder.h"

namespace zolp::source {

namespace {

// The read lock for one pass, when there is one.
class PassLock {
public:
    explicit PassLock(CSWSyncObject* lock) : lock_(lock) {}
    ~PassLock() { Unlock(); }
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;
    bool Lock() {
        if (lock_ == nullptr) return true;
        held_ = lock_->Lock() != 0;
        return held_;
    }
    void Unlock() {
        // held_ keeps the destructor from unlocking a second time after an early Unlock.
        if (held_) lock_->Unlock();
        held_ = false;
    }

private:
    CSWSyncObject* lock_;
    bool held_ = false;
};

}  // namespace

void Feeder::Run() {
    SourceUnit unit;
    while (target_.Feeding()) {
        target_.StartPass();
        PassLock lock(lock_);
        if (!lock.Lock()) break;
        // What is read now belongs to the position of now.
        const uint32_t serial = target_.Prepare(source_);
        const Next got = source_.NextUnit(&unit);
        if (got == Next::kUnit) {
            if (!target_.Read(source_, unit)) continue;
            lock.Unlock();
            // The position may have moved since the unlock; serial tells the target which position
            // the unit was read for.
            target_.Feed(unit, serial);
            continue;
        }
        const AfterEnd then = target_.Ended(source_, got, unit, serial);
        lock.Unlock();
        if (then == AfterEnd::kStop) break;
        if (then == AfterEnd::kWait) target_.Idle(got, serial);
    }
}

}  // namespace zolp::source
