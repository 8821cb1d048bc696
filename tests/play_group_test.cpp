// Groups on their own: a group and the table of groups over members that are no players, reached
// through a reach function of the test's. What a group decides (its time, its step, which
// members it keeps) is shown here without any file or handle.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "playsdk/clock/group_clock.h"
#include "playsdk/group/group_table.h"
#include "playsdk/group/play_group.h"

namespace {

using zolp::group::GroupMember;
using zolp::group::GroupTable;
using zolp::group::MemberId;
using zolp::group::PlayGroup;

// A member with a list of picture times (group ms), or none to give (`pictures` empty and
// `has_pictures` false), that notes what the group asked of it.
struct FakeMember : GroupMember {
    std::vector<int64_t> pictures;
    bool has_pictures = true;
    int interval = 40;
    bool plays = true;
    double start_ms = 0;

    bool in_group = false;
    int64_t followed = -1;
    int follows = 0;

    bool CanFollowGroup() override { return plays; }
    double GroupStartMs() override { return start_ms; }
    void SetGroupClock(std::shared_ptr<GroupClock> clock) override { in_group = clock != nullptr; }
    void FollowGroupTime(int64_t ms, bool) override {
        followed = ms;
        ++follows;
    }
    void FollowGroupPause(bool) override {}
    void GroupRateChanged() override {}
    bool PicturesAround(int64_t ms, int64_t* before, int64_t* after) override {
        if (!has_pictures) return false;
        *before = *after = -1;
        for (int64_t t : pictures) {
            if (t < ms) *before = t;
            if (t > ms && *after < 0) *after = t;
        }
        return true;
    }
    int FrameIntervalMs() const override { return interval; }
};

// The members by id, as the exports' reach finds players by handle: one that is not in the map
// is closed. Counts the times a member was reached.
struct Members {
    std::map<long, std::pair<uint64_t, FakeMember*>> live;
    int reached = 0;

    zolp::group::MemberReach Reach() {
        return [this](const MemberId& id, const std::function<bool(GroupMember&)>& op) {
            auto it = live.find(id.handle);
            if (it == live.end() || it->second.first != id.serial) return false;
            ++reached;
            return op(*it->second.second);
        };
    }
    MemberId Add(long handle, FakeMember* m, uint64_t serial = 1) {
        live[handle] = {serial, m};
        return MemberId{handle, serial};
    }
};

TEST(PlayGroup, StepGoesToTheNearestPictureOfAnyMember) {
    struct Case {
        std::string what;
        std::vector<FakeMember> members;
        int64_t now;
        int direction;
        int64_t expected;
    };
    auto with = [](std::vector<int64_t> pictures, int interval = 40) {
        FakeMember m;
        m.pictures = std::move(pictures);
        m.interval = interval;
        return m;
    };
    FakeMember no_times = with({}, 33);
    no_times.has_pictures = false;
    const std::vector<Case> cases = {
        {"forward: the earliest later picture",
         {with({0, 40, 80}), with({0, 33, 66, 100})},
         40,
         1,
         66},
        {"back: the latest earlier picture",
         {with({0, 40, 80}), with({0, 33, 66, 100})},
         40,
         -1,
         33},
        {"a member whose footage ended is passed by",
         {with({0, 40}), with({0, 50, 100, 150})},
         100,
         1,
         150},
        {"no picture on that side: the shortest interval",
         {with({0, 40}, 40), with({0, 20}, 20)},
         100,
         1,
         120},
        {"a member without picture times counts with its interval",
         {with({0, 200}), no_times},
         100,
         1,
         133},
        {"no member: one picture at 25 a second", {}, 100, -1, 100 - PlayGroup::kStepMs},
    };
    for (const Case& c : cases) {
        std::vector<FakeMember> members = c.members;
        Members reach;
        PlayGroup group(reach.Reach());
        for (size_t i = 0; i < members.size(); ++i)
            ASSERT_TRUE(group.Add(reach.Add(static_cast<long>(i + 1), &members[i]))) << c.what;
        group.SetTime(c.now);
        ASSERT_TRUE(group.Step(c.direction)) << c.what;
        EXPECT_EQ(group.Time(), c.expected) << c.what;
        for (const FakeMember& m : members) EXPECT_EQ(m.followed, c.expected) << c.what;
    }
}

TEST(PlayGroup, TheFirstMemberGivesTheTimeAndGoneMembersAreForgotten) {
    Members reach;
    PlayGroup group(reach.Reach());
    EXPECT_EQ(group.Time(), -1);
    FakeMember first, second, stopped;
    first.start_ms = 5000;
    second.start_ms = 9000;
    stopped.plays = false;
    const MemberId a = reach.Add(1, &first), b = reach.Add(2, &second);
    ASSERT_TRUE(group.Add(a));
    ASSERT_TRUE(group.Add(b));
    EXPECT_FALSE(group.Add(reach.Add(3, &stopped)));  // a member that does not play
    EXPECT_EQ(group.Time(), 5000);
    EXPECT_TRUE(first.in_group && second.in_group);
    EXPECT_EQ(second.followed, 5000);
    // A later record at the same value is another: the group does not reach it and forgets b.
    FakeMember later;
    reach.Add(2, &later, 7);
    group.SetTime(6000);
    EXPECT_EQ(later.follows, 0);
    EXPECT_TRUE(group.Holds(a));
    EXPECT_FALSE(group.Holds(b));
    EXPECT_TRUE(group.Remove(1));
    EXPECT_FALSE(first.in_group);
    EXPECT_FALSE(group.Remove(1));
}

TEST(GroupTable, AMemberBelongsToOneGroupAndLeavesWithoutBeingReached) {
    Members reach;
    GroupTable table(reach.Reach());
    const long g1 = table.Create(), g2 = table.Create();
    EXPECT_NE(g1, g2);
    FakeMember m;
    const MemberId id = reach.Add(4, &m);
    EXPECT_FALSE(table.Add(g1, MemberId{4, 0}));  // no live record
    ASSERT_TRUE(table.Add(g1, id));
    EXPECT_TRUE(table.Add(g1, id));   // a member already
    EXPECT_FALSE(table.Add(g2, id));  // of another group
    const int reached = reach.reached;
    table.Leave(id);
    EXPECT_EQ(reach.reached, reached);
    EXPECT_FALSE(table.Find(g1)->Holds(id));
    ASSERT_TRUE(table.Add(g2, id));
    EXPECT_TRUE(table.Destroy(g2));
    EXPECT_FALSE(m.in_group);
    EXPECT_EQ(table.Find(g2), nullptr);
    EXPECT_FALSE(table.Destroy(g2));
    std::shared_ptr<PlayGroup> g = table.Find(g1);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->SetSpeed(5));
    EXPECT_TRUE(g->SetSpeed(-2));
    EXPECT_EQ(g->Speed(), -2);
    EXPECT_FALSE(g->Step(0));
}

}  // namespace
