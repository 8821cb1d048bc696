// Extension calls: groups of players that follow one clock (recordings, block files, arrays
// of block files and media files).
//
// A group is a CGroupClock and its member handles, kept in a table of its own under the
// table's lock; each group's calls are serialised by its own lock, under which each member is
// reached through the routing frame (the member's call lock for recordings and block files;
// arrays and media files guard themselves): the group's lock is taken first, the table's lock
// before a group's. A member is kept with its record's serial, so that a call reaches the
// record that joined and never a later one at the same address; the end of a handle takes it
// out of its group (LeaveGroups), and a member found closed or stopped is forgotten.
//
// Group times from callers saturate at the group clock's limits; every sum of a time and an
// interval stays far inside 64 bits.
//
// Recordings, block files and arrays show the picture whose time on their files' clock is the
// group's time. A media file has a time of its own, from its start: its start is placed at the
// group's time when it joins (the group's first member starts the group's time at 0).
//
// A single step reads each member's picture times next to the group's time: a recording or
// block file from its file, an array from the frame heads of the file that holds the time (and
// of the files after it), a media file from its packets' time stamps through a reader of its
// own. The step goes to the nearest of them.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/group_members.h"
#include "api/routing.h"
#include "playsdk/clock/group_clock.h"
#include "playsdk/group/group_member.h"
#include "playsdk/player/player.h"

using zolp::group::GroupMember;
using zolp_api::Always;
using zolp_api::HandleRef;
using zolp_api::RouteCall;

namespace {

// A group's single step where no member has a frame interval to give: one picture at 25
// pictures a second.
constexpr int kStepMs = 40;

struct TPlayGroup {
    std::mutex lock;
    std::shared_ptr<CGroupClock> clock = std::make_shared<CGroupClock>();
    std::vector<HandleRef> members;  // with their records' serials
    bool timed = false;              // the group's time was set (by the first member or a call)
};

bool SameRecord(const HandleRef& a, const HandleRef& b) {
    return a.value == b.value && a.serial == b.serial;
}

struct GroupTable {
    std::mutex lock;
    // Held by a join from its check that no other group holds the handle to its insert, so two
    // groups racing for one handle cannot both take it. Taken before `lock` and any group's lock.
    std::mutex joining;
    std::map<long, std::shared_ptr<TPlayGroup>> groups;
    long next = 1;
};

// Built on first use and never destroyed, so that a handle closed while the module unloads
// still finds it.
GroupTable& Groups() {
    static GroupTable* table = new GroupTable;
    return *table;
}

std::shared_ptr<TPlayGroup> FindGroup(long id) {
    GroupTable& t = Groups();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.groups.find(id);
    return it == t.groups.end() ? nullptr : it->second;
}

// A member to the group's time and its pause.
void Follow(TPlayGroup& g, GroupMember& m) {
    m.FollowGroupTime(g.clock->TimeMs(), g.clock->Paused());
}

// Runs `op` on a member (a recording or block file under its call lock, an array, a media
// file); false when the handle is no member that plays (closed, another kind, stopped, or its
// record is not the one of `handle`'s serial).
template <typename Op>
bool OnMember(HandleRef handle, Op&& op) {
    return RouteCall<int>(nullptr, handle, Always(0), [&op](Player& p) {
               GroupMember* m = p.AsGroupMember();
               if (m == nullptr || !m->CanFollowGroup()) return 0;
               op(*m);
               return 1;
           }) == 1;
}

// Every member, in order; the closed ones are forgotten.
template <typename Op>
void ForMembers(TPlayGroup& g, Op&& op) {
    std::vector<HandleRef> live;
    for (const HandleRef& h : g.members)
        if (OnMember(h, op)) live.push_back(h);
    g.members.swap(live);
}

// Where a single step takes the group from `now`: forward the earliest picture time of any
// member after it, back the latest before it. A member without pictures on that side (its
// footage ended, or begins later) is passed by; one that gives no picture times counts with
// its frame interval, and so do all members when none has a picture there.
int64_t StepTarget(TPlayGroup& g, int64_t now, bool forward) {
    int64_t target = -1;
    int interval = 0;  // the members' shortest frame interval
    auto take = [&](int64_t t) {
        if (t >= 0 && (target < 0 || (forward ? t < target : t > target))) target = t;
    };
    ForMembers(g, [&](GroupMember& m) {
        const int member_interval = m.FrameIntervalMs();
        interval = interval == 0 ? member_interval : std::min(interval, member_interval);
        int64_t before = -1, after = -1;
        if (m.PicturesAround(now, &before, &after))
            take(forward ? after : before);
        else
            take(forward ? now + member_interval : now - member_interval);
    });
    if (target >= 0) return target;
    const int step = interval > 0 ? interval : kStepMs;
    return forward ? now + step : now - step;
}

}  // namespace

void zolp_api::LeaveGroups(HandleRef handle) noexcept {
    try {
        std::vector<std::shared_ptr<TPlayGroup>> groups;
        {
            GroupTable& t = Groups();
            std::lock_guard<std::mutex> lock(t.lock);
            for (auto& [id, g] : t.groups) groups.push_back(g);
        }
        for (const std::shared_ptr<TPlayGroup>& g : groups) {
            std::lock_guard<std::mutex> lock(g->lock);
            auto& m = g->members;
            m.erase(std::remove_if(m.begin(), m.end(),
                                   [&](const HandleRef& h) { return SameRecord(h, handle); }),
                    m.end());
        }
    } catch (...) {
        // Only the copy of the table can throw; a member left behind is forgotten at its
        // group's next call, which cannot reach its record.
    }
}

ZOLP_API long ZOLP_GroupCreate() {
    GroupTable& t = Groups();
    std::lock_guard<std::mutex> lock(t.lock);
    const long id = t.next++;
    t.groups[id] = std::make_shared<TPlayGroup>();
    return id;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupAdd(long group, long handle) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    // The record that joins: the one live now (a later one at the same address is another).
    const HandleRef member(handle, zolp_api::HandleSerial(handle));
    if (member.serial == 0) return 0;
    // A handle belongs to one group at most.
    GroupTable& t = Groups();
    std::lock_guard<std::mutex> joining(t.joining);
    {
        std::lock_guard<std::mutex> lock(t.lock);
        for (auto& [id, other] : t.groups)
            if (other != g) {
                std::lock_guard<std::mutex> other_lock(other->lock);
                for (const HandleRef& h : other->members)
                    if (SameRecord(h, member)) return 0;
            }
    }
    std::lock_guard<std::mutex> lock(g->lock);
    for (const HandleRef& h : g->members)
        if (SameRecord(h, member)) return 1;
    const bool added = OnMember(member, [&](GroupMember& m) {
        if (!g->timed) {
            g->clock->SetTime(m.GroupStartMs());
            g->timed = true;
        }
        m.SetGroupClock(g->clock);
        Follow(*g, m);
    });
    if (added) g->members.push_back(member);
    return added ? 1 : 0;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupRemove(long group, long handle) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    for (auto it = g->members.begin(); it != g->members.end(); ++it) {
        if (it->value != handle) continue;
        const HandleRef member = *it;
        g->members.erase(it);
        OnMember(member, [](GroupMember& m) { m.SetGroupClock(nullptr); });
        return 1;
    }
    return 0;
}

namespace {

// The group's clock and every member run (pause false) or stop together.
ZOLP_BOOL SetGroupPaused(long group, bool pause) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetPaused(pause);
    ForMembers(*g, [pause](GroupMember& m) { m.FollowGroupPause(pause); });
    return 1;
}

}  // namespace

ZOLP_API ZOLP_BOOL ZOLP_GroupPlay(long group) {
    return SetGroupPaused(group, false);
}

ZOLP_API ZOLP_BOOL ZOLP_GroupPause(long group) {
    return SetGroupPaused(group, true);
}

ZOLP_API ZOLP_BOOL ZOLP_GroupSetTime(long group, long long ms) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetTime(static_cast<double>(ms));
    g->timed = true;
    ForMembers(*g, [&](GroupMember& m) { Follow(*g, m); });
    return 1;
}

ZOLP_API long long ZOLP_GroupGetTime(long group) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return -1;
    std::lock_guard<std::mutex> lock(g->lock);
    return g->timed ? static_cast<long long>(g->clock->TimeMs()) : -1;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupSetSpeed(long group, int level) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g || level < -4 || level > 4) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetRate(std::ldexp(1.0, level));
    ForMembers(*g, [](GroupMember& m) { m.GroupRateChanged(); });
    return 1;
}

ZOLP_API int ZOLP_GroupGetSpeed(long group) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    return static_cast<int>(std::lround(std::log2(g->clock->Rate())));
}

ZOLP_API ZOLP_BOOL ZOLP_GroupStep(long group, int direction) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g || direction == 0) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetPaused(true);
    const int64_t now = g->clock->TimeMs();
    g->clock->SetTime(static_cast<double>(StepTarget(*g, now, direction > 0)));
    ForMembers(*g, [&](GroupMember& m) { Follow(*g, m); });
    return 1;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupDestroy(long group) {
    std::shared_ptr<TPlayGroup> g;
    {
        GroupTable& t = Groups();
        std::lock_guard<std::mutex> lock(t.lock);
        auto it = t.groups.find(group);
        if (it == t.groups.end()) return 0;
        g = it->second;
        t.groups.erase(it);
    }
    std::lock_guard<std::mutex> lock(g->lock);
    for (const HandleRef& h : g->members)
        OnMember(h, [](GroupMember& m) { m.SetGroupClock(nullptr); });
    g->members.clear();
    return 1;
}
