/*
 * Passes a playback handle's calls on to the one MediaFilePlayer it owns and turns the units round
 * on the way: seconds become a fraction of the file's length, and the rate factor becomes a speed
 * level. Nothing about position, speed or pause is kept here, so each query asks the player
 * afresh. Most control calls answer 1 whatever the player did; seeking passes on the player's own
 * answer. As a group member it hands the player the shared clock, then forwards the group's time,
 * pause and rate changes.
 */
#include "playsdk/player/media_file_handle.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "playsdk/clock/group_clock.h"
#include "playsdk/media/media_decoder.h"

namespace zolp::player {

int MediaSpeedLevel(double scale) {
    // Truncation makes 1/8 match: 0.125 * 100 is 12.5, which becomes 12.
    switch (static_cast<int>(scale * 100)) {
        case 12:
            return -3;
        case 25:
            return -2;
        case 50:
            return -1;
        case 100:
            return 0;
        case 200:
            return 1;
        case 400:
            return 2;
        case 800:
            return 3;
        default:
            return 0;
    }
}

}  // namespace zolp::player

using zolp::player::MediaSeconds;
using zolp::player::MediaSpeedLevel;

MediaFileHandle::MediaFileHandle(std::unique_ptr<MediaFilePlayer> media)
    : media_(std::move(media)) {}

// Defined here because the header only forward-declares MediaFilePlayer, and unique_ptr needs the
// complete type to delete it.
MediaFileHandle::~MediaFileHandle() = default;

void MediaFileHandle::End(bool close_file) {
    // Sound closes before the stop and the file after it; without close_file both stay as they
    // are.
    if (close_file) media_->CloseSound();
    media_->Stop();
    if (close_file) media_->CloseFile();
}

std::vector<std::string> MediaFileHandle::PlayedPaths() const {
    return {media_->GetPath()};
}

int MediaFileHandle::Start(HWND window) {
    media_->SetVideoWnd(window);
    media_->Play();
    return 1;
}

int MediaFileHandle::Pause(int pause) {
    media_->Pause(pause);
    return 1;
}

int MediaFileHandle::GetPicture(const char* path) {
    media_->Snap(path);
    return 1;
}

int MediaFileHandle::PlaySound() {
    media_->OpenSound();
    return 1;
}

int MediaFileHandle::StopSound() {
    media_->CloseSound();
    return 1;
}

int MediaFileHandle::SetVolume(uint16_t volume) {
    media_->SetVolume(static_cast<unsigned long>(volume));
    return 1;
}

int MediaFileHandle::SetPlayTime(uint32_t seconds) {
    // Keeps the division below away from zero if GetDuration leaves the value untouched. With a
    // length of 120000 ms, second 30 gives 30000 / 120000 = 0.25.
    double duration = 0.0001;
    media_->GetDuration(&duration);
    // In 64 bits: a 32-bit product would wrap past 4294967 s and go to some other place in the
    // file; a time past the end gives a fraction SetPos refuses.
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return media_->SetPos(static_cast<double>(ms) / duration);
}

int MediaFileHandle::Fast() {
    double scale = media_->GetScale() * 2;
    // From 4 the rate goes to 8, level 3; the next call would make 16, so it starts again at 1.0,
    // level 0.
    if (scale > MediaFilePlayer::kMaxScale) scale = 1.0;
    media_->SetScale(scale);
    return MediaSpeedLevel(scale);
}

int MediaFileHandle::Slow() {
    double scale = media_->GetScale() / 2;
    if (scale < MediaFilePlayer::kMinScale) scale = 1.0;
    media_->SetScale(scale);
    return MediaSpeedLevel(scale);
}

int MediaFileHandle::GetPlaySpeed() {
    return MediaSpeedLevel(media_->GetScale());
}

int MediaFileHandle::OneByOne() {
    // Blocks the caller for the 40 ms and leaves the player paused, even if it was running before.
    media_->Pause(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    media_->Pause(1);
    return 1;
}

double MediaFileHandle::DurationMs() const {
    double d = 0.0;
    // A failed call counts as length 0, which makes both GetEndTime and GetCurTime answer 0.
    if (media_->GetDuration(&d) == 0) d = 0.0;
    return d;
}

uint32_t MediaFileHandle::GetEndTime() const {
    return static_cast<uint32_t>(MediaSeconds(1.0, DurationMs()));
}

uint32_t MediaFileHandle::GetCurTime() const {
    const double pos = media_->GetPos();
    return static_cast<uint32_t>(MediaSeconds(pos, DurationMs()));
}

int64_t MediaFileHandle::GetPlayTimeMs() const {
    return media_->ShownMs();
}

int MediaFileHandle::GetMediaInfo(char* buffer, int size) {
    int width = 0, height = 0;
    media_->GetPictureSize(&width, &height);
    const std::string text = "picture " + std::to_string(width) + "x" + std::to_string(height) +
                             "\n" + media_->Describe();
    // Counts the terminating zero. A null or too small buffer is left unwritten, and the size
    // needed is still returned, so a caller can ask for it first.
    const int need = static_cast<int>(text.size()) + 1;
    if (buffer != nullptr && size >= need) std::memcpy(buffer, text.c_str(), need);
    return need;
}

bool MediaFileHandle::CanFollowGroup() {
    return media_->IsPlaying();
}

void MediaFileHandle::SetGroupClock(std::shared_ptr<GroupClock> clock) {
    // The file's start is placed at the group's time as it joins.
    const double start = clock ? static_cast<double>(clock->TimeMs()) : 0.0;
    // The clock is moved away here, so its time has to be read before this call.
    media_->FollowGroup(std::move(clock), start);
}

void MediaFileHandle::FollowGroupTime(int64_t ms, bool /*paused*/) {
    // The player takes the pause from the group's clock itself.
    media_->FollowGroupTime(static_cast<double>(ms));
}

void MediaFileHandle::FollowGroupPause(bool paused) {
    media_->Pause(paused ? 1 : 0);
    media_->GroupChanged();
}

void MediaFileHandle::GroupRateChanged() {
    media_->GroupChanged();
}

bool MediaFileHandle::PicturesAround(int64_t ms, int64_t* before, int64_t* after) {
    return media_->GroupPicturesAround(ms, before, after);
}

int MediaFileHandle::FrameIntervalMs() const {
    return media_->FrameIntervalMs();
}
