// One unit on its way from a reader to a decoder-renderer: a frame unit (its 56-byte
// tag_FRAMEHEAD and the coded bytes) or a control that travels in order with the frames.
//
// Every unit carries the position serial it was read under: a reposition starts a new serial,
// and a consumer drops a unit of another serial where it meets it. Controls carry no bytes; what
// they say is their kind and their stamp.
#pragma once

#include <cstdint>
#include <vector>

namespace zolp {

enum class UnitKind : uint8_t {
    kVideo,     // a video frame unit
    kAudio,     // a sound frame unit
    kSeekDone,  // the next picture shown reports a finished seek
    kEnd,       // the end of the stream at this serial (a growing file may follow on)
    kTime,      // the next video unit's picture time is stamp.ms (a new file's first picture)
    kMoved,     // the file moved to the key frame of second stamp.second, picture time stamp.ms
};

struct UnitStamp {
    uint32_t second = 0;  // a frame's head time (UTC seconds); a move's key frame second
    int64_t ms = -1;      // a picture time in ms where the unit gives one (kTime, kMoved)
};

struct Unit {
    UnitKind kind = UnitKind::kVideo;
    bool key = false;  // a frame unit of a key frame
    UnitStamp stamp;
    uint32_t serial = 0;
    std::vector<unsigned char> bytes;  // frame units only: the head, then the coded bytes

    bool IsFrame() const { return kind == UnitKind::kVideo || kind == UnitKind::kAudio; }
    static Unit Control(UnitKind kind, UnitStamp stamp = {}) {
        Unit unit;
        unit.kind = kind;
        unit.stamp = stamp;
        return unit;
    }
};

}  // namespace zolp
