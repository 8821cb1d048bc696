// PlayGroup: one group of players that follow one clock (recordings, block files, arrays of
// block files and media files), with its members and its single step.
//
// A group's calls come from callers' threads and are serialised by the group's own lock, under
// which each member is reached through the group's MemberReach (which takes the member's call
// lock where it has one): the group's lock is taken first. A member is kept with its record's
// serial, so that a call reaches the record that joined and never a later one at the same
// address; a member found closed or stopped is forgotten.
//
// Group times from callers saturate at the group clock's limits; every sum of a time and an
// interval stays far inside 64 bits.
//
// Recordings, block files and arrays show the picture whose time on their files' clock is the
// group's time. A media file has a time of its own, from its start: its start is placed at the
// group's time when it joins (the group's first member starts the group's time at 0).
//
// A single step reads each member's picture times next to the group's time (GroupMember's
// PicturesAround) and goes to the nearest of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "playsdk/group/group_member.h"

class GroupClock;

namespace zolp::group {

// A member as a group keeps it: the handle value and the serial of the record it named.
struct MemberId {
    long handle = 0;
    uint64_t serial = 0;
    bool operator==(const MemberId& o) const { return handle == o.handle && serial == o.serial; }
};

// How a group reaches a member: runs `op` on the player `id` names, reached (and locked) for
// the call, and gives its answer; false, without running it, when `id` names no live record
// or a player that cannot be a member.
using MemberReach =
    std::function<bool(const MemberId& id, const std::function<bool(GroupMember&)>& op)>;

class PlayGroup {
public:
    // A group's single step where no member has a frame interval to give: one picture at 25
    // pictures a second.
    static constexpr int kStepMs = 40;

    explicit PlayGroup(MemberReach reach);
    ~PlayGroup();
    PlayGroup(const PlayGroup&) = delete;
    PlayGroup& operator=(const PlayGroup&) = delete;

    // True when `member` is one of the group's.
    bool Holds(const MemberId& member);
    // Joins `member` (which plays) to the clock and the group's time; the first member gives the
    // group its time. True when it joined or is a member already.
    bool Add(const MemberId& member);
    // Takes the member of handle value `handle` out and lets it play on alone; false when the
    // group has none.
    bool Remove(long handle);
    // Forgets `member` without reaching it (its record is going).
    void Forget(const MemberId& member);
    // Every member leaves; the group keeps none.
    void Dissolve();
    // The clock and every member run (pause false) or stop together.
    void SetPaused(bool pause);
    // Every member to group time `ms`.
    void SetTime(int64_t ms);
    // Group time in ms; -1 until the first member or a call gave it one.
    int64_t Time();
    // Rate 2^level, for -4..4; false for another level.
    bool SetSpeed(int level);
    int Speed();
    // Pauses and goes to the nearest picture time of any member after (forward) or before the
    // group's time; false for no direction (0).
    bool Step(int direction);

private:
    // Runs `op` on a member that plays; false when it is no member that plays (closed, another
    // kind, stopped, or a later record). Under lock_.
    template <typename Op>
    bool OnMember(const MemberId& member, Op&& op);
    // Every member, in order; the closed ones are forgotten. Under lock_.
    template <typename Op>
    void ForMembers(Op&& op);
    // Where a single step takes the group from `now`. Under lock_.
    int64_t StepTarget(int64_t now, bool forward);
    // A member to the group's time and pause. Under lock_.
    void Follow(GroupMember& m);

    const MemberReach reach_;
    std::mutex lock_;
    std::shared_ptr<GroupClock> clock_;
    std::vector<MemberId> members_;
    bool timed_ = false;  // the group's time was set (by the first member or a call)
};

}  // namespace zolp::group
