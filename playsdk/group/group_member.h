// GroupMember: what a group of players sees of each member. A group calls these under its own
// lock, with the member reached (and, for a player with a call lock, locked) for the call; no
// member calls back into the group.
#pragma once

#include <cstdint>
#include <memory>

class GroupClock;
class VideoFilterH264;

namespace zolp::group {

class GroupMember {
public:
    virtual ~GroupMember() = default;

    // True while the member plays and can follow a group; a member that cannot is passed by
    // (and forgotten by the group).
    virtual bool CanFollowGroup() = 0;
    // The group's time when this member is the first to join: the picture it shows, else its
    // first picture (a media file, which has a time of its own, gives 0).
    virtual double GroupStartMs() = 0;
    // Joins the group that `clock` is the clock of, or (null) leaves it and plays on alone.
    virtual void SetGroupClock(std::shared_ptr<GroupClock> clock) = 0;
    // Shows the picture for group time `ms` and takes the group's pause.
    virtual void FollowGroupTime(int64_t ms, bool paused) = 0;
    // The group paused (true) or runs again.
    virtual void FollowGroupPause(bool paused) = 0;
    // The group's rate changed: the member looks at the clock again.
    virtual void GroupRateChanged() = 0;
    // For a single step: the group times of the member's pictures just before and just after
    // `ms` (-1 where there is none); false where it cannot give them.
    virtual bool PicturesAround(int64_t ms, int64_t* before, int64_t* after) = 0;
    // The ms of one of the member's pictures.
    virtual int FrameIntervalMs() const = 0;
};

// The members that play through a decoder-renderer of their own (recordings, block files,
// arrays) follow a group alike: the decoder-renderer takes the clock, and the player moves to
// the group's time. The player gives its decoder-renderer, its move and its pause.
class DecoderGroupMember : public GroupMember {
public:
    void SetGroupClock(std::shared_ptr<GroupClock> clock) override;
    void FollowGroupTime(int64_t ms, bool paused) override;
    void FollowGroupPause(bool paused) override;
    void GroupRateChanged() override;

protected:
    virtual VideoFilterH264& MemberFilter() = 0;
    // Shows the picture at group time `ms` (see the players' FollowTime).
    virtual int FollowTime(int64_t ms) = 0;
    virtual int Pause(int pause) = 0;
};

}  // namespace zolp::group
