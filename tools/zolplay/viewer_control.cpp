/*
 * Turns a viewer key into calls on the open play handle and returns the line of text that reports
 * the result. The key frame times are read from the file once, at construction, through a separate
 * file descriptor. Press then dispatches on the key and on the kind of file: recordings and block
 * files move from key frame to key frame, while arrays, media files and the compressed path move
 * by an amount of time. Both ways start from the time of the picture on show. The paused and
 * stepping flags are kept here, beside the player's own state, so they have to change together
 * with the calls.
 */
#include "viewer_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "ZOLPlaySDK.h"
#include "file_facts.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/record_walker.h"
#include "viewer.h"

namespace zolplay {
namespace {

// Header times are whole seconds, so key frames within one second get equal entries here;
// KeyOnShow has to tell such entries apart.
std::vector<long long> recording_key_times(int fd) {
    std::vector<long long> keys;
    zolp::rec::RecordWalker walker(fd, zolp::file_size(fd));
    zolp::rec::RecordHead record;
    while (walker.Next(&record)) {
        const tag_FRAMEHEAD& h = record.header;
        if (h.stream_kind == 11 && zolp::rec::is_index_point(h, false))
            keys.push_back(static_cast<long long>(h.time) * 1000);
    }
    return keys;
}

// A block file's key frames: the first one's second, and the others by their frames' stamps.
std::vector<long long> block_key_times(int fd) {
    std::vector<long long> keys;
    zolp::block::BlockFileLayout layout;
    if (!zolp::block::read_layout(fd, &layout)) return keys;
    uint64_t first_stamp = 0;
    // Counts the leading entries only, stopping at the first zero offset. With none, the loop
    // below does not run and entries[0] is not touched.
    size_t valid = 0;
    while (valid < layout.entries.size() && layout.entries[valid].nOffset != 0) ++valid;
    for (size_t n = 0; n < valid; ++n) {
        const long long base = static_cast<long long>(layout.entries[0].nTime) * 1000;
        // first_stamp lives outside the loop because the calls for all key frames share it.
        const int64_t offset =
            zolp::block::key_frame_offset_ms(fd, layout.entries, n, &first_stamp);
        // With a first entry at second 100, an offset of 2400 gives 102400. A negative offset
        // falls back to the entry's own whole second.
        keys.push_back(offset >= 0 ? base + offset
                                   : static_cast<long long>(layout.entries[n].nTime) * 1000);
    }
    return keys;
}

}  // namespace

// Other kinds return before the path is opened, which is why an array can pass an empty one.
std::vector<long long> key_frame_times(const std::string& path, PlayKind kind) {
    if (kind != PlayKind::kRecording && kind != PlayKind::kBlock) return {};
    const int fd = zolp::file_open_read(path.c_str());
    if (fd < 0) return {};
    std::vector<long long> keys =
        kind == PlayKind::kRecording ? recording_key_times(fd) : block_key_times(fd);
    zolp::file_close(fd);
    return keys;
}

ViewerControl::ViewerControl(long handle, PlayKind kind, const std::string& path)
    : handle_(handle), kind_(kind), key_ms_(key_frame_times(path, kind)) {}

long ViewerControl::ClockAhead() const {
    return kind_ == PlayKind::kRecording || kind_ == PlayKind::kMedia ? 0 : kBlockClockAhead;
}

long long ViewerControl::ShownMs() const {
    if (kind_ == PlayKind::kCompressed) {
        // The compressed path tells each picture shown as an event, in seconds.
        const unsigned long t = last_picture_time();
        // Zero stands for no picture yet and becomes -1, the value the callers test for.
        return t == 0 ? -1 : static_cast<long long>(t) * 1000;
    }
    return ZOLP_GetPlayTimeMs(handle_);
}

std::string ViewerControl::ShownText(bool with_ms) const {
    const long long ms = ShownMs();
    if (ms < 0) return "-";
    char frac[16];
    if (kind_ == PlayKind::kMedia) {
        std::snprintf(frac, sizeof(frac), "%.1f s", static_cast<double>(ms) / 1000.0);
        return frac;
    }
    std::snprintf(frac, sizeof(frac), ".%03lld", ms % 1000);
    // The clock difference comes off before the conversion to local time. For a recording at
    // 1700000001400 ms it is 0, so second 1700000001 is converted and ".400" added.
    return local_time(static_cast<unsigned long>(ms / 1000 - ClockAhead())) + (with_ms ? frac : "");
}

std::string ViewerControl::Press(Key key) {
    switch (key) {
        case Key::kNone:
            return "";
        case Key::kQuit:
            quit_ = true;
            return "";
        case Key::kPause:
            // Held covers both a pause and single steps, so one press resumes from either and must
            // clear both flags.
            if (Held()) {
                paused_ = stepping_ = false;
                ZOLP_Pause(handle_, 0);
                return "playing from " + ShownText();
            }
            paused_ = true;
            ZOLP_Pause(handle_, 1);
            return "paused at " + ShownText();
        case Key::kSound:
            sound_ = !sound_;
            if (sound_)
                ZOLP_PlaySound(handle_);
            else
                ZOLP_StopSound(handle_);
            return sound_ ? "sound on" : "sound off";
        case Key::kStep:
            if (kind_ == PlayKind::kCompressed) return "no single steps on the compressed path";
            // A media file runs for one step and pauses again; the others hold single steps,
            // which space leaves as it leaves a pause.
            if (ZOLP_OneByOne(handle_) == 0) return "no step: nothing is playing";
            paused_ = kind_ == PlayKind::kMedia;
            stepping_ = !paused_;
            return "step";
        case Key::kStepBack:
            if (kind_ != PlayKind::kRecording && kind_ != PlayKind::kBlock)
                return "no step back here: recordings and block files step back";
            if (ZOLP_StepBack(handle_) == 0) return "no step back: at the first picture";
            // A step back while playing or paused leaves the viewer paused; during single steps it
            // stays stepping.
            if (!stepping_) paused_ = true;
            return "step back";
        case Key::kFaster:
        case Key::kSlower: {
            if (kind_ == PlayKind::kCompressed) return "no speed levels on the compressed path";
            const int level = key == Key::kFaster ? ZOLP_Fast(handle_) : ZOLP_Slow(handle_);
            // A speed change ends single stepping, but paused_ stays as it was.
            stepping_ = false;
            return "speed level " + std::to_string(level);
        }
        case Key::kRight:
        case Key::kLeft:
        case Key::kUp:
        case Key::kDown: {
            const int keys = key == Key::kRight  ? 1
                             : key == Key::kLeft ? -1
                             : key == Key::kUp   ? 10
                                                 : -10;
            // Left and right move an array by 10 s, up and down by 60 s (10 * 6000 ms).
            if (kind_ == PlayKind::kArray)
                return MoveBy(keys == 1 || keys == -1 ? keys * 10000LL : keys * 6000LL);
            if (kind_ == PlayKind::kMedia) return MoveBy(keys * 5000LL);
            // Right asks for the shown second itself (0 ms) and up for 9 s later, since play goes
            // on from the key frame after the time asked for. Left goes back 2 s and down 20 s.
            if (kind_ == PlayKind::kCompressed)
                return MoveBy(keys > 0 ? (keys - 1) * 1000LL : keys * 2000LL);
            return MoveKeys(keys);
        }
        case Key::kSnapshot:
            return Snapshot();
    }
    return "";
}

// Needs a non-empty key_ms_, which MoveKeys checks first.
long ViewerControl::KeyOnShow() const {
    // Right after a move the picture moved to may not be on show yet: count from it then.
    const auto since = std::chrono::steady_clock::now() - moved_at_;
    const long long shown = ShownMs();
    // Without this, two quick presses of right would both count from the old picture and move one
    // key frame instead of two.
    if (moved_to_ >= 0 && since < std::chrono::seconds(2) &&
        shown != key_ms_[static_cast<size_t>(moved_to_)])
        return moved_to_;
    long last = -1;
    for (size_t i = 0; i < key_ms_.size(); ++i)
        if (key_ms_[i] <= shown) last = static_cast<long>(i);
    // A picture before the first key frame, or none yet, counts as key frame 0.
    if (last < 0) return 0;
    // Key frames of one time: the one moved to, else the first of them.
    long first = last;
    while (first > 0 &&
           key_ms_[static_cast<size_t>(first - 1)] == key_ms_[static_cast<size_t>(last)])
        --first;
    // With key times 5000, 6000, 6000, 7000 and 6400 on show, first is 1 and last is 2. Keeping
    // moved_to_ at 2 lets the next press reach 7000; falling back to 1 would stick at 2.
    return moved_to_ >= first && moved_to_ <= last ? moved_to_ : first;
}

std::string ViewerControl::MoveKeys(int keys) {
    const long count = static_cast<long>(key_ms_.size());
    if (count == 0) return "no key frames to move to";
    long target = KeyOnShow() + keys;
    // From index 20 of 25 key frames, up asks for 30 and gets 24, told as "key frame 25 of 25".
    target = std::max(0L, std::min(count - 1, target));
    // The exact move shows the key frame, paused, stepping or playing, and keeps that state.
    if (ZOLP_SetPlayTimeMs(handle_, key_ms_[static_cast<size_t>(target)]) == 0)
        return "no move: nothing is playing";
    // Remembered only after the move succeeded, so a refused one does not shift later counting.
    moved_to_ = target;
    moved_at_ = std::chrono::steady_clock::now();
    return "key frame " + std::to_string(target + 1) + " of " + std::to_string(count);
}

std::string ViewerControl::MoveBy(long long ms) {
    const long long shown = ShownMs();
    if (shown < 0) return "no move: no picture on show yet";
    const long long ahead = ClockAhead();
    // An array's limits are shifted onto the clock ShownMs uses, so that they compare with the
    // shown time.
    const long long start = (static_cast<long long>(ZOLP_GetStartTime(handle_)) +
                             (kind_ == PlayKind::kArray ? ahead : 0)) *
                            1000;
    long long end = (static_cast<long long>(ZOLP_GetEndTime(handle_)) +
                     (kind_ == PlayKind::kArray ? ahead : 0)) *
                    1000;
    // In a 60 s media file at 58000 ms, a move of 5000 stops at 60000.
    long long target = std::max(start, std::min(end, shown + ms));
    if (kind_ == PlayKind::kArray) {
        if (ZOLP_SetPlayTimeMs(handle_, target) == 0) return "no move: nothing is playing";
        char frac[8];
        std::snprintf(frac, sizeof(frac), ".%03lld", target % 1000);
        return "to " + local_time(static_cast<unsigned long>(target / 1000 - ahead)) + frac;
    }
    // Media files and the compressed path move by seconds; they keep a pause by pausing again.
    const unsigned long seconds = static_cast<unsigned long>(target / 1000);
    if (ZOLP_SetPlayTime(handle_, seconds) == 0) return "no move: the time lies outside the file";
    // stepping_ needs no care here, as neither of these two kinds sets it.
    if (paused_) ZOLP_Pause(handle_, 1);
    if (kind_ == PlayKind::kMedia)
        return "at " + std::to_string(seconds) + " s of " +
               std::to_string(ZOLP_GetEndTime(handle_)) + " s";
    return "on from the key frame after " + local_time(seconds - static_cast<unsigned long>(ahead));
}

// The picture on show as zolplay-<time>.bmp in the working directory, or zolplay-<time>-2.bmp,
// -3, ... when a file has that name or an earlier snapshot took it (the picture is written a
// moment later): a snapshot never replaces a file.
std::string ViewerControl::Snapshot() {
    const long long ms = ShownMs();
    // The name holds whole seconds, so a second snapshot within one second needs the numbered
    // form.
    const std::string stem =
        "zolplay-" +
        std::to_string(ms >= 0 ? ms / 1000 : static_cast<long long>(ZOLP_GetCurTime(handle_)));
    std::string name = stem + ".bmp";
    struct stat st;
    // lstat also finds a symbolic link whose target does not exist, so such a name counts as
    // taken.
    for (int n = 2; ::lstat(name.c_str(), &st) == 0 ||
                    std::find(snapshots_.begin(), snapshots_.end(), name) != snapshots_.end();
         ++n) {
        if (n > 999)
            return "no snapshot written: " + stem + ".bmp to " + stem + "-999.bmp all exist";
        name = stem + "-" + std::to_string(n) + ".bmp";
    }
    // Recorded before the request, so a name is not given twice while its file is still to appear.
    snapshots_.push_back(name);
    ZOLP_GetPicture(handle_, name.c_str());
    // A recording's player writes the picture on its own thread: wait a little for it.
    for (int i = 0; i < 50 && access(name.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (access(name.c_str(), F_OK) == 0) return "snapshot " + name;
    const std::string why = output_unwritable_reason(name.c_str());
    return "no snapshot written to " + name + ": " + (why.empty() ? "no picture on show yet" : why);
}

}  // namespace zolplay
