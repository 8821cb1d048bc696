// Extension calls: groups of players that follow one clock (recordings, block files, arrays
// of block files and media files).
//
// A group is a CGroupClock and its member handles, kept in a table of its own under
// g_groupsLock; each group's calls are serialised by its own lock, under which each member is
// reached through the routing frame (the member's call lock for recordings and block files;
// arrays and media files guard themselves): the group's lock is taken first. A member that was
// closed or stopped is skipped and forgotten.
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
#include "api/routing.h"
#include "libs/media/media_decoder.h"
#include "playsdk/array/block_array_rec.h"
#include "playsdk/bex/video_filter_h264.h"
#include "playsdk/group/group_clock.h"
#include "playsdk/player/play_sdk.h"

using zolp_api::Always;
using zolp_api::RouteCall;

namespace {

// A group's single step where no member has a frame interval to give: one picture at 25
// pictures a second.
constexpr int kStepMs = 40;

struct TPlayGroup {
    std::mutex lock;
    std::shared_ptr<CGroupClock> clock = std::make_shared<CGroupClock>();
    std::vector<long> members;
    bool timed = false;  // the group's time was set (by the first member or a call)
};

std::mutex g_groupsLock;
std::map<long, std::shared_ptr<TPlayGroup>> g_groups;
long g_nextGroup = 1;

std::shared_ptr<TPlayGroup> FindGroup(long id) {
    std::lock_guard<std::mutex> lock(g_groupsLock);
    auto it = g_groups.find(id);
    return it == g_groups.end() ? nullptr : it->second;
}

// What the group asks of each kind of member.
bool Joinable(CPlaySDK& p) {
    return p.IsPlaying() && p.GetEcrType() == 8;
}
bool Joinable(CBlockArrayRec& a) {
    return a.IsPlaying();
}
bool Joinable(MediaFilePlayer& m) {
    return m.IsPlaying();
}

// The group's time from its first member: the picture it shows, else its first picture.
double FirstTime(CPlaySDK& p) {
    const int64_t shown = p.GetPlayTimeMs();
    return static_cast<double>(shown >= 0 ? shown : p.FirstPictureMs());
}
double FirstTime(CBlockArrayRec& a) {
    const int64_t shown = a.GetPlayTimeMs();
    return static_cast<double>(shown >= 0 ? shown : std::max<int64_t>(a.FirstPictureMs(), 0));
}
double FirstTime(MediaFilePlayer&) {
    return 0;
}

// Recordings, block files and arrays play through a decoder-renderer of their own and are
// moved alike (the templates); a media file has its own player (the overloads, which win).

// Joins (a clock) or leaves (null) the group.
template <typename Player>
void SetClock(Player& p, std::shared_ptr<CGroupClock> clock) {
    p.GetVideoFilter().SetGroupClock(std::move(clock));
}
void SetClock(MediaFilePlayer& m, std::shared_ptr<CGroupClock> clock) {
    // The file's start is placed at the group's time as it joins.
    const double start = clock ? std::floor(clock->Time()) : 0.0;
    m.FollowGroup(std::move(clock), start);
}

// A member to the group's time and its pause state.
template <typename Player>
void Follow(TPlayGroup& g, Player& p) {
    p.FollowTime(static_cast<int64_t>(std::floor(g.clock->Time())));
    p.Pause(g.clock->Paused() ? 1 : 0);
    p.GetVideoFilter().Wake();
}
void Follow(TPlayGroup& g, MediaFilePlayer& m) {
    m.FollowGroupTime(std::floor(g.clock->Time()));
}

// The group's pause, or its rate, changed.
template <typename Player>
void Pause(Player& p, bool pause) {
    p.Pause(pause ? 1 : 0);
}
void Pause(MediaFilePlayer& m, bool pause) {
    m.Pause(pause ? 1 : 0);
    m.GroupChanged();
}
template <typename Player>
void Wake(Player& p) {
    p.GetVideoFilter().Wake();
}
void Wake(MediaFilePlayer& m) {
    m.GroupChanged();
}

// For a single step: the member's picture times next to group time `ms` (false where it
// cannot give them).
template <typename Player>
bool PicturesAround(Player& p, int64_t ms, int64_t* before, int64_t* after) {
    return p.PicturesAround(ms, before, after);
}
bool PicturesAround(MediaFilePlayer& m, int64_t ms, int64_t* before, int64_t* after) {
    return m.GroupPicturesAround(ms, before, after);
}

// Runs `op` on a member (a recording or block file under its call lock, an array, a media
// file); false when the handle is no member that plays (closed, another kind, stopped).
template <typename Op>
bool OnMember(long handle, Op&& op) {
    auto route = [&op](auto& member) {
        if (!Joinable(member)) return 0;
        op(member);
        return 1;
    };
    return RouteCall<int>(nullptr, handle, Always(0), route, route, route) == 1;
}

// Every member, in order; the closed ones are forgotten.
template <typename Op>
void ForMembers(TPlayGroup& g, Op&& op) {
    std::vector<long> live;
    for (long h : g.members)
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
    ForMembers(g, [&](auto& m) {
        const int member_interval = m.FrameIntervalMs();
        interval = interval == 0 ? member_interval : std::min(interval, member_interval);
        int64_t before = -1, after = -1;
        if (PicturesAround(m, now, &before, &after))
            take(forward ? after : before);
        else
            take(forward ? now + member_interval : now - member_interval);
    });
    if (target >= 0) return target;
    const int step = interval > 0 ? interval : kStepMs;
    return forward ? now + step : now - step;
}

}  // namespace

ZOLP_API long ZOLP_GroupCreate() {
    std::lock_guard<std::mutex> lock(g_groupsLock);
    const long id = g_nextGroup++;
    g_groups[id] = std::make_shared<TPlayGroup>();
    return id;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupAdd(long group, long handle) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    // A handle belongs to one group at most.
    {
        std::lock_guard<std::mutex> lock(g_groupsLock);
        for (auto& [id, other] : g_groups)
            if (other != g) {
                std::lock_guard<std::mutex> other_lock(other->lock);
                for (long h : other->members)
                    if (h == handle) return 0;
            }
    }
    std::lock_guard<std::mutex> lock(g->lock);
    for (long h : g->members)
        if (h == handle) return 1;
    const bool added = OnMember(handle, [&](auto& m) {
        if (!g->timed) {
            g->clock->SetTime(FirstTime(m));
            g->timed = true;
        }
        SetClock(m, g->clock);
        Follow(*g, m);
    });
    if (added) g->members.push_back(handle);
    return added ? 1 : 0;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupRemove(long group, long handle) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    for (auto it = g->members.begin(); it != g->members.end(); ++it) {
        if (*it != handle) continue;
        g->members.erase(it);
        OnMember(handle, [](auto& m) { SetClock(m, nullptr); });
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
    ForMembers(*g, [pause](auto& m) { Pause(m, pause); });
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
    ForMembers(*g, [&](auto& m) { Follow(*g, m); });
    return 1;
}

ZOLP_API long long ZOLP_GroupGetTime(long group) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return -1;
    std::lock_guard<std::mutex> lock(g->lock);
    return g->timed ? static_cast<long long>(std::floor(g->clock->Time())) : -1;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupSetSpeed(long group, int level) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g || level < -4 || level > 4) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetRate(std::ldexp(1.0, level));
    ForMembers(*g, [](auto& m) { Wake(m); });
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
    const int64_t now = static_cast<int64_t>(std::floor(g->clock->Time()));
    g->clock->SetTime(static_cast<double>(StepTarget(*g, now, direction > 0)));
    ForMembers(*g, [&](auto& m) { Follow(*g, m); });
    return 1;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupDestroy(long group) {
    std::shared_ptr<TPlayGroup> g;
    {
        std::lock_guard<std::mutex> lock(g_groupsLock);
        auto it = g_groups.find(group);
        if (it == g_groups.end()) return 0;
        g = it->second;
        g_groups.erase(it);
    }
    std::lock_guard<std::mutex> lock(g->lock);
    for (long h : g->members) OnMember(h, [](auto& m) { SetClock(m, nullptr); });
    g->members.clear();
    return 1;
}
