// The media file's clock where it stands still, so every reading is exact: its own pause, a
// held seek and the scale; in a group, the group's time less the file's start, which a held
// seek and its release do not move and the clock's own pause still holds; the sound's anchor
// only while it runs by itself at normal speed.
#include <gtest/gtest.h>

#include <memory>

#include "playsdk/media/media_clock.h"
#include "support/step_clock.h"

namespace {

using zolp_test::StepClock;

TEST(MediaClock, PausedHeldAndScaledItStandsWhereItWasSet) {
    MediaClock clock;
    clock.SetPaused(true);
    clock.Set(5);
    EXPECT_EQ(clock.Now(), 5);
    clock.SetScale(2);
    EXPECT_EQ(clock.Now(), 5) << "a scale does not move a paused clock";
    clock.Hold();
    EXPECT_TRUE(clock.IsHeld());
    clock.Anchor(9);
    EXPECT_EQ(clock.Now(), 5) << "no anchor while paused or held";
    clock.Release(7);
    EXPECT_FALSE(clock.IsHeld());
    EXPECT_EQ(clock.Now(), 7) << "the release restarts it at the picture's time, still paused";
    clock.SetPaused(false);
    clock.Hold();
    const double held = clock.Now();
    EXPECT_GE(held, 7);
    EXPECT_EQ(clock.Now(), held) << "a held clock stands";
    clock.Release(3);
    clock.SetPaused(true);
    EXPECT_GE(clock.Now(), 3);
    EXPECT_LT(clock.Now(), 3.5) << "released at 3 and paused at once";
}

TEST(MediaClock, InAGroupItReadsTheGroupsTimeLessTheFilesStart) {
    auto pace = std::make_shared<StepClock>();
    auto group = std::make_shared<GroupClock>(pace);
    group->SetTime(12000);
    MediaClock clock;
    clock.Follow(group, 2000);
    EXPECT_TRUE(clock.Following());
    EXPECT_EQ(clock.Now(), 10);
    group->SetPaused(false);
    group->SetRate(2);
    pace->now += 500;
    EXPECT_EQ(clock.Now(), 11) << "the group's rate moves it";
    clock.Hold();
    clock.Release(1);
    EXPECT_EQ(clock.Now(), 11) << "a held seek and its release do not move the group's time";
    clock.Anchor(50);
    EXPECT_EQ(clock.Now(), 11) << "the sound does not anchor a group's member";
    clock.SetPaused(true);
    pace->now += 500;
    EXPECT_EQ(clock.Now(), 11) << "its own pause holds it";
    clock.SetPaused(false);
    EXPECT_EQ(clock.Now(), 12) << "and the group's time is read again once it goes on";
    group->SetPaused(true);
    clock.Follow(nullptr, 0);
    EXPECT_FALSE(clock.Following());
    clock.SetPaused(true);
    EXPECT_GE(clock.Now(), 12);
    EXPECT_LT(clock.Now(), 12.5) << "left alone it goes on from the time it showed";
}

}  // namespace
