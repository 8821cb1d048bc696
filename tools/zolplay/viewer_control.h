// What the viewer's keys do to the handle it plays, whatever the keys come from (an X11
// window or a terminal), and what it tells about the picture on show. Main thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zolplay {

// The keys of the viewer.
enum class Key {
    kNone,
    kQuit,
    kPause,
    kStep,
    kStepBack,
    kFaster,
    kSlower,
    kRight,
    kLeft,
    kUp,
    kDown,
    kSnapshot,
    kSound
};

// What the viewer plays: it decides the clock of the times shown and how the keys move.
enum class PlayKind { kRecording, kBlock, kArray, kCompressed, kMedia };

class ViewerControl {
public:
    // `path`: the file played (the key frames of a recording or block file are read from it);
    // empty for an array.
    ViewerControl(long handle, PlayKind kind, const std::string& path);

    // Does what the key's help line says; the line that tells what was done ("" for none).
    // Sets Quit() for q and Esc.
    std::string Press(Key key);
    bool Quit() const { return quit_; }
    // Paused, or holding single steps: nothing new is shown until a key moves on.
    bool Held() const { return paused_ || stepping_; }
    const char* State() const { return paused_ ? "paused" : stepping_ ? "stepping" : "playing"; }

    // The time of the picture on show in ms on the file's own clock (a media file: from its
    // start); -1 before the first picture.
    long long ShownMs() const;
    // The same as the viewer shows it: a local date and time ("2023-11-14 22:13:21.400"), a
    // media file's seconds from its start ("12.4 s"), or "-" before the first picture;
    // without `ms` to the second.
    std::string ShownText(bool ms = true) const;
    // The file's clock minus UTC in seconds: block files and arrays count 8 hours ahead.
    long ClockAhead() const;

private:
    std::string MoveKeys(int keys);
    std::string MoveBy(long long ms);
    std::string Snapshot();
    // The key frame (from 0) whose stretch the picture on show belongs to.
    long KeyOnShow() const;

    long handle_;
    PlayKind kind_;
    bool paused_ = false;
    bool stepping_ = false;
    bool sound_ = true;
    bool quit_ = false;
    std::vector<long long> key_ms_;  // a recording's or block file's key frames, on its clock
    long moved_to_ = -1;             // the key frame last moved to, and when
    std::chrono::steady_clock::time_point moved_at_;
    std::vector<std::string> snapshots_;  // the names given to snapshots so far
};

// The key frame times of a recording or block file in ms on its clock (the times its pictures
// carry); empty when the file cannot be read.
std::vector<long long> key_frame_times(const std::string& path, PlayKind kind);

}  // namespace zolplay
