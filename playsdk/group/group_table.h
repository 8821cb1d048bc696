// GroupTable: the groups by number, and the rule that a handle belongs to one group at most.
//
// The table's lock is held only to look a group up, add or take one out, and (under `joining`)
// while a join checks the other groups; it is taken before any group's lock. A group taken out
// lives on while a call still holds it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "playsdk/group/play_group.h"

namespace zolp::group {

class GroupTable {
public:
    explicit GroupTable(MemberReach reach);
    GroupTable(const GroupTable&) = delete;
    GroupTable& operator=(const GroupTable&) = delete;

    // A new empty group's number (from 1).
    long Create();
    // The group of number `id`; null when there is none.
    std::shared_ptr<PlayGroup> Find(long id);
    // Joins `member` to group `id`; false when there is no such group, the member belongs to
    // another group or does not play.
    bool Add(long id, const MemberId& member);
    // Takes group `id` out of the table; its members play on alone. False when there is none.
    bool Destroy(long id);
    // Takes `member` out of every group that holds it, each under that group's lock, without
    // reaching it: the end of its handle.
    void Leave(const MemberId& member) noexcept;

private:
    const MemberReach reach_;
    std::mutex lock_;
    // Held by a join from its check that no other group holds the handle to its insert, so two
    // groups racing for one handle cannot both take it. Taken before `lock_`.
    std::mutex joining_;
    std::map<long, std::shared_ptr<PlayGroup>> groups_;
    long next_ = 1;
};

}  // namespace zolp::group
