/*
 * Passes a group's clock, time, pause and rate changes on to one player and its decoder-renderer.
 */
#include "playsdk/group/group_member.h"

#include <utility>

#include "playsdk/clock/group_clock.h"
#include "playsdk/engine/video_filter_h264.h"

namespace zolp::group {

void DecoderGroupMember::SetGroupClock(std::shared_ptr<GroupClock> clock) {
    MemberFilter().SetGroupClock(std::move(clock));
}

void DecoderGroupMember::FollowGroupTime(int64_t ms, bool paused) {
    FollowTime(ms);
    Pause(paused ? 1 : 0);
    // Woken last, so that the time and the pause are already set when it looks again.
    MemberFilter().Wake();
}

void DecoderGroupMember::FollowGroupPause(bool paused) {
    Pause(paused ? 1 : 0);
}

void DecoderGroupMember::GroupRateChanged() {
    MemberFilter().Wake();
}

}  // namespace zolp::group
