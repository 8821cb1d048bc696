// Extension calls: groups of players that follow one clock (playsdk/group/). These translate
// the calls: a group number to its group, a handle value to the member the group keeps (with
// its record's serial), and a member to its player, reached through the routing frame (the
// player's call lock taken where it has one). The end of a handle takes it out of its group
// (LeaveGroups).
#include <functional>

#include "ZOLPlaySDK.h"
#include "api/group_members.h"
#include "api/routing.h"
#include "playsdk/group/group_table.h"
#include "playsdk/player/player.h"

using zolp::group::GroupMember;
using zolp::group::GroupTable;
using zolp::group::MemberId;
using zolp::group::PlayGroup;

namespace {

// A member reached for a group's call: its record live, its call lock held.
bool ReachMember(const MemberId& id, const std::function<bool(GroupMember&)>& op) {
    return zolp_api::RouteCall<int>(nullptr, zolp_api::HandleRef(id.handle, id.serial),
                                    zolp_api::Always(0), [&op](Player& p) {
                                        GroupMember* m = p.AsGroupMember();
                                        return m != nullptr && op(*m) ? 1 : 0;
                                    }) == 1;
}

// Built on first use and never destroyed, so that a handle closed while the module unloads
// still finds it.
GroupTable& Groups() {
    static GroupTable* table = new GroupTable(ReachMember);
    return *table;
}

// Runs `op` on group `group`; `absent` when there is none.
template <typename R, typename Op>
R OnGroup(long group, R absent, Op&& op) {
    std::shared_ptr<PlayGroup> g = Groups().Find(group);
    return g ? op(*g) : absent;
}

}  // namespace

void zolp_api::LeaveGroups(HandleRef handle) noexcept {
    Groups().Leave(MemberId{handle.value, handle.serial});
}

ZOLP_API long ZOLP_GroupCreate() {
    return Groups().Create();
}

ZOLP_API ZOLP_BOOL ZOLP_GroupAdd(long group, long handle) {
    // The record that joins: the one live now (a later one at the same address is another).
    return Groups().Add(group, MemberId{handle, zolp_api::HandleSerial(handle)}) ? 1 : 0;
}

ZOLP_API ZOLP_BOOL ZOLP_GroupRemove(long group, long handle) {
    return OnGroup(group, 0, [handle](PlayGroup& g) { return g.Remove(handle) ? 1 : 0; });
}

ZOLP_API ZOLP_BOOL ZOLP_GroupPlay(long group) {
    return OnGroup(group, 0, [](PlayGroup& g) {
        g.SetPaused(false);
        return 1;
    });
}

ZOLP_API ZOLP_BOOL ZOLP_GroupPause(long group) {
    return OnGroup(group, 0, [](PlayGroup& g) {
        g.SetPaused(true);
        return 1;
    });
}

ZOLP_API ZOLP_BOOL ZOLP_GroupSetTime(long group, long long ms) {
    return OnGroup(group, 0, [ms](PlayGroup& g) {
        g.SetTime(ms);
        return 1;
    });
}

ZOLP_API long long ZOLP_GroupGetTime(long group) {
    return OnGroup(group, -1LL, [](PlayGroup& g) -> long long { return g.Time(); });
}

ZOLP_API ZOLP_BOOL ZOLP_GroupSetSpeed(long group, int level) {
    return OnGroup(group, 0, [level](PlayGroup& g) { return g.SetSpeed(level) ? 1 : 0; });
}

ZOLP_API int ZOLP_GroupGetSpeed(long group) {
    return OnGroup(group, 0, [](PlayGroup& g) { return g.Speed(); });
}

ZOLP_API ZOLP_BOOL ZOLP_GroupStep(long group, int direction) {
    return OnGroup(group, 0, [direction](PlayGroup& g) { return g.Step(direction) ? 1 : 0; });
}

ZOLP_API ZOLP_BOOL ZOLP_GroupDestroy(long group) {
    return Groups().Destroy(group) ? 1 : 0;
}
