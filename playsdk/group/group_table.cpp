#include "playsdk/group/group_table.h"

#include <utility>
#include <vector>

namespace zolp::group {

GroupTable::GroupTable(MemberReach reach) : reach_(std::move(reach)) {}

long GroupTable::Create() {
    std::lock_guard<std::mutex> lock(lock_);
    const long id = next_++;
    groups_[id] = std::make_shared<PlayGroup>(reach_);
    return id;
}

std::shared_ptr<PlayGroup> GroupTable::Find(long id) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : it->second;
}

bool GroupTable::Add(long id, const MemberId& member) {
    std::shared_ptr<PlayGroup> g = Find(id);
    if (!g || member.serial == 0) return false;
    // A handle belongs to one group at most.
    std::lock_guard<std::mutex> joining(joining_);
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (auto& [other_id, other] : groups_)
            if (other != g && other->Holds(member)) return false;
    }
    return g->Add(member);
}

bool GroupTable::Destroy(long id) {
    std::shared_ptr<PlayGroup> g;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = groups_.find(id);
        if (it == groups_.end()) return false;
        g = it->second;
        groups_.erase(it);
    }
    g->Dissolve();
    return true;
}

void GroupTable::Leave(const MemberId& member) noexcept {
    try {
        std::vector<std::shared_ptr<PlayGroup>> groups;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (auto& [id, g] : groups_) groups.push_back(g);
        }
        for (const std::shared_ptr<PlayGroup>& g : groups) g->Forget(member);
    } catch (...) {
        // Only the copy of the table can throw; a member left behind is forgotten at its
        // group's next call, which cannot reach its record.
    }
}

}  // namespace zolp::group
