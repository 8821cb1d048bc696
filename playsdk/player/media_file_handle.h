// MediaFileHandle: the player of a media-file handle. It owns the MediaFilePlayer that plays the
// file and gives each call a media file's answer: positions as a fraction of the file's length
// and speeds as a rate factor are turned into the calls' seconds and speed levels. Calls come
// without a call lock: the MediaFilePlayer serialises them itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "playsdk/group/group_member.h"
#include "playsdk/player/player.h"

class MediaFilePlayer;

namespace zolp::player {

// Whole seconds at `fraction` of a media file `duration_ms` long, truncated toward zero; 0 when
// the product is no time (negative, not a number, beyond the 32-bit time range).
inline unsigned long MediaSeconds(double fraction, double duration_ms) {
    const double s = std::trunc(fraction * duration_ms / 1000.0);
    if (!(s >= 0.0) || s > static_cast<double>(UINT32_MAX)) return 0;
    return static_cast<unsigned long>(s);
}

// The speed level of a media file's rate factor: 1/8..8 as -3..3, anything else 0.
int MediaSpeedLevel(double scale);

}  // namespace zolp::player

class MediaFileHandle : public Player, public zolp::group::GroupMember {
public:
    // Takes `media`, a player with its file open.
    explicit MediaFileHandle(std::unique_ptr<MediaFilePlayer> media);
    ~MediaFileHandle() override;
    MediaFileHandle(const MediaFileHandle&) = delete;
    MediaFileHandle& operator=(const MediaFileHandle&) = delete;

    MediaFilePlayer& Media() const { return *media_; }

    void End(bool close_file) override;
    std::vector<std::string> PlayedPaths() const override;
    zolp::group::GroupMember* AsGroupMember() override { return this; }

    int Start(HWND window) override;
    int Pause(int pause) override;
    // A snapshot at the picture's own size.
    int GetPicture(const char* path) override;
    int PlaySound() override;
    int StopSound() override;
    int SetVolume(uint16_t volume) override;
    // To second `seconds` of the file, from its start.
    int SetPlayTime(uint32_t seconds) override;
    // Twice (half) the rate, round to normal past 8 (1/8): the new speed level.
    int Fast() override;
    int Slow() override;
    int GetPlaySpeed() override;
    // The file runs for 40 ms and stops again.
    int OneByOne() override;
    // Media times are seconds from the file's start (0).
    uint32_t GetEndTime() const override;
    uint32_t GetCurTime() const override;
    int64_t GetPlayTimeMs() const override;
    int GetMediaInfo(char* buffer, int size) override;

    // A media file has a time of its own, from its start: its start is placed at the group's
    // time when it joins.
    bool CanFollowGroup() override;
    double GroupStartMs() override { return 0; }
    void SetGroupClock(std::shared_ptr<GroupClock> clock) override;
    void FollowGroupTime(int64_t ms, bool paused) override;
    void FollowGroupPause(bool paused) override;
    void GroupRateChanged() override;
    bool PicturesAround(int64_t ms, int64_t* before, int64_t* after) override;
    int FrameIntervalMs() const override;

private:
    // The file's length in ms; 0 when the player cannot give it.
    double DurationMs() const;

    std::unique_ptr<MediaFilePlayer> media_;
};
