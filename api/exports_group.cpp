// Extension calls: groups of players that follow one clock (recordings and block files).
//
// A group is a CGroupClock and its member handles, kept in a table of its own under
// g_groupsLock; each group's calls are serialised by its own lock, under which each member is
// reached through the routing frame (the member's call lock): the group's lock is taken first.
// A member that was closed is skipped and forgotten.
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/bex/video_filter_h264.h"
#include "playsdk/group/group_clock.h"
#include "playsdk/player/play_sdk.h"

using zolp_api::Always;
using zolp_api::RouteCall;

namespace {

// One picture at 25 pictures a second: the group's single step.
constexpr double kStepMs = 40;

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

// Runs `op` on a member's player under its call lock; false when the handle is no playing
// recording or block file (closed, another kind, or one that does not play).
template <typename Op>
bool OnMember(long handle, Op&& op) {
    return RouteCall<int>(nullptr, handle, Always(0), [&op](CPlaySDK& p) {
               if (!p.IsPlaying() || p.GetEcrType() != 8) return 0;
               op(p);
               return 1;
           }) == 1;
}

// Every member, in order; the closed ones are forgotten.
template <typename Op>
void ForMembers(TPlayGroup& g, Op&& op) {
    std::vector<long> live;
    for (long h : g.members)
        if (OnMember(h, op)) live.push_back(h);
    g.members.swap(live);
}

// A member to the group's time and its pause state.
void Follow(TPlayGroup& g, CPlaySDK& p) {
    const int64_t t = static_cast<int64_t>(std::floor(g.clock->Time()));
    p.FollowTime(t);
    p.Pause(g.clock->Paused() ? 1 : 0);
    p.GetVideoFilter().Wake();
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
    const bool added = OnMember(handle, [&](CPlaySDK& p) {
        if (!g->timed) {
            const int64_t shown = p.GetPlayTimeMs();
            g->clock->SetTime(static_cast<double>(shown >= 0 ? shown : p.FirstPictureMs()));
            g->timed = true;
        }
        p.GetVideoFilter().SetGroupClock(g->clock);
        Follow(*g, p);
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
        OnMember(handle, [](CPlaySDK& p) { p.GetVideoFilter().SetGroupClock(nullptr); });
        return 1;
    }
    return 0;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupPlay(long group) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetPaused(false);
    ForMembers(*g, [](CPlaySDK& p) { p.Pause(0); });
    return 1;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupPause(long group) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetPaused(true);
    ForMembers(*g, [](CPlaySDK& p) { p.Pause(1); });
    return 1;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupSetTime(long group, long long ms) {
    std::shared_ptr<TPlayGroup> g = FindGroup(group);
    if (!g) return 0;
    std::lock_guard<std::mutex> lock(g->lock);
    g->clock->SetTime(static_cast<double>(ms));
    g->timed = true;
    ForMembers(*g, [&](CPlaySDK& p) { Follow(*g, p); });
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
    ForMembers(*g, [](CPlaySDK& p) { p.GetVideoFilter().Wake(); });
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
    g->clock->SetTime(g->clock->Time() + (direction > 0 ? kStepMs : -kStepMs));
    ForMembers(*g, [&](CPlaySDK& p) { Follow(*g, p); });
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
    for (long h : g->members)
        OnMember(h, [](CPlaySDK& p) { p.GetVideoFilter().SetGroupClock(nullptr); });
    g->members.clear();
    return 1;
}
