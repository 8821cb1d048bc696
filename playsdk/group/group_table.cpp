#include "playsdk/group/group_table.h"

#include <utility>
#include <vector>

namespace zolp::group {

GroupTable::GroupTable(MemberReach reach) : m_reach(std::move(reach)) {}

long GroupTable::Create() {
    std::lock_guard<std::mutex> lock(m_lock);
    const long id = m_next++;
    m_groups[id] = std::make_shared<PlayGroup>(m_reach);
    return id;
}

std::shared_ptr<PlayGroup> GroupTable::Find(long id) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : it->second;
}

bool GroupTable::Add(long id, const MemberId& member) {
    std::shared_ptr<PlayGroup> g = Find(id);
    if (!g || member.serial == 0) return false;
    // A handle belongs to one group at most.
    std::lock_guard<std::mutex> joining(m_joining);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& [other_id, other] : m_groups)
            if (other != g && other->Holds(member)) return false;
    }
    return g->Add(member);
}

bool GroupTable::Destroy(long id) {
    std::shared_ptr<PlayGroup> g;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_groups.find(id);
        if (it == m_groups.end()) return false;
        g = it->second;
        m_groups.erase(it);
    }
    g->Dissolve();
    return true;
}

void GroupTable::Leave(const MemberId& member) noexcept {
    try {
        std::vector<std::shared_ptr<PlayGroup>> groups;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto& [id, g] : m_groups) groups.push_back(g);
        }
        for (const std::shared_ptr<PlayGroup>& g : groups) g->Forget(member);
    } catch (...) {
        // Only the copy of the table can throw; a member left behind is forgotten at its
        // group's next call, which cannot reach its record.
    }
}

}  // namespace zolp::group
