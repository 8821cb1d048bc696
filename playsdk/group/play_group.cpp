/*
 * Keeps a set of players on one shared clock. Each public call takes the group's lock, changes the
 * clock first and then walks the members, so that they read the new state from it. Members are
 * reached only through the MemberReach given at construction, and a walk drops those that no
 * longer answer. A single step pauses the clock, asks the members for their neighbouring picture
 * times and moves everyone to the chosen one.
 */
#include "playsdk/group/play_group.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "playsdk/clock/group_clock.h"

namespace zolp::group {

PlayGroup::PlayGroup(MemberReach reach)
    : reach_(std::move(reach)), clock_(std::make_shared<GroupClock>()) {}

PlayGroup::~PlayGroup() = default;

template <typename Op>
bool PlayGroup::OnMember(const MemberId& member, Op&& op) {
    return reach_(member, [&op](GroupMember& m) {
        // Asked within the same reach that runs `op`, so the answer still holds when `op` starts.
        if (!m.CanFollowGroup()) return false;
        op(m);
        return true;
    });
}

// Collects the members that answered and swaps the list in at the end, so `op` must not change
// members_ itself.
template <typename Op>
void PlayGroup::ForMembers(Op&& op) {
    std::vector<MemberId> live;
    for (const MemberId& id : members_)
        if (OnMember(id, op)) live.push_back(id);
    members_.swap(live);
}

void PlayGroup::Follow(GroupMember& m) {
    m.FollowGroupTime(clock_->TimeMs(), clock_->Paused());
}

bool PlayGroup::Holds(const MemberId& member) {
    std::lock_guard<std::mutex> lock(lock_);
    return std::find(members_.begin(), members_.end(), member) != members_.end();
}

bool PlayGroup::Add(const MemberId& member) {
    std::lock_guard<std::mutex> lock(lock_);
    if (std::find(members_.begin(), members_.end(), member) != members_.end()) return true;
    const bool added = OnMember(member, [this](GroupMember& m) {
        // Only an untimed group takes its time from the joining member; after an earlier SetTime
        // even the first member moves to the group's time.
        if (!timed_) {
            clock_->SetTime(m.GroupStartMs());
            timed_ = true;
        }
        m.SetGroupClock(clock_);
        Follow(m);
    });
    // Listed only once the join has run, so a member that could not be reached leaves no entry.
    if (added) members_.push_back(member);
    return added;
}

bool PlayGroup::Remove(long handle) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->handle != handle) continue;
        // Copied because the erase invalidates the iterator. The entry goes even if the player can
        // no longer be reached, and the answer is still true.
        const MemberId member = *it;
        members_.erase(it);
        OnMember(member, [](GroupMember& m) { m.SetGroupClock(nullptr); });
        return true;
    }
    return false;
}

void PlayGroup::Forget(const MemberId& member) {
    std::lock_guard<std::mutex> lock(lock_);
    members_.erase(std::remove(members_.begin(), members_.end(), member), members_.end());
}

void PlayGroup::Dissolve() {
    std::lock_guard<std::mutex> lock(lock_);
    for (const MemberId& id : members_)
        OnMember(id, [](GroupMember& m) { m.SetGroupClock(nullptr); });
    members_.clear();
}

void PlayGroup::SetPaused(bool pause) {
    std::lock_guard<std::mutex> lock(lock_);
    clock_->SetPaused(pause);
    ForMembers([pause](GroupMember& m) { m.FollowGroupPause(pause); });
}

void PlayGroup::SetTime(int64_t ms) {
    std::lock_guard<std::mutex> lock(lock_);
    clock_->SetTime(static_cast<double>(ms));
    timed_ = true;
    ForMembers([this](GroupMember& m) { Follow(m); });
}

int64_t PlayGroup::Time() {
    std::lock_guard<std::mutex> lock(lock_);
    return timed_ ? clock_->TimeMs() : -1;
}

bool PlayGroup::SetSpeed(int level) {
    if (level < -4 || level > 4) return false;
    std::lock_guard<std::mutex> lock(lock_);
    // Level -4 gives a rate of 0.0625, 0 gives 1 and 4 gives 16.
    clock_->SetRate(std::ldexp(1.0, level));
    ForMembers([](GroupMember& m) { m.GroupRateChanged(); });
    return true;
}

int PlayGroup::Speed() {
    std::lock_guard<std::mutex> lock(lock_);
    // Inverts SetSpeed: a rate of 0.25 has log2 -2, and rounding absorbs any floating-point error.
    return static_cast<int>(std::lround(std::log2(clock_->Rate())));
}

bool PlayGroup::Step(int direction) {
    if (direction == 0) return false;
    std::lock_guard<std::mutex> lock(lock_);
    // Paused before the time is read, so that the step starts from a time that stands still.
    clock_->SetPaused(true);
    const int64_t now = clock_->TimeMs();
    clock_->SetTime(static_cast<double>(StepTarget(now, direction > 0)));
    ForMembers([this](GroupMember& m) { Follow(m); });
    return true;
}

// Forward the earliest picture time of any member after `now`, back the latest before it. A
// member without pictures on that side (its footage ended, or begins later) is passed by; one
// that gives no picture times counts with its frame interval, and so do all members when none
// has a picture there.
int64_t PlayGroup::StepTarget(int64_t now, bool forward) {
    int64_t target = -1;
    int interval = 0;  // the members' shortest frame interval
    // Negative times mean no picture and are ignored. From 1000, pictures at 1040 and 1033 give
    // 1033 going forward; 960 and 967 give 967 going back.
    auto take = [&](int64_t t) {
        if (t >= 0 && (target < 0 || (forward ? t < target : t > target))) target = t;
    };
    ForMembers([&](GroupMember& m) {
        const int member_interval = m.FrameIntervalMs();
        interval = interval == 0 ? member_interval : std::min(interval, member_interval);
        int64_t before = -1, after = -1;
        if (m.PicturesAround(now, &before, &after))
            take(forward ? after : before);
        else
            take(forward ? now + member_interval : now - member_interval);
    });
    // No member offered a time. With intervals of 40 and 33 ms, a step from 1000 then goes to 1033
    // or 967.
    if (target >= 0) return target;
    const int step = interval > 0 ? interval : kStepMs;
    return forward ? now + step : now - step;
}

}  // namespace zolp::group
