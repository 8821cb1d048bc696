// A frame source reads the frames of one file (or one array of files) in file order, one unit
// at a time, from wherever it was last put: every reader of frames (the play loops, the exact
// seek's and the group's picture scans, the exports, the probe, the compressed path) reads
// through the source of its format, so each format has one search, one conversion and one
// damage rule, and a reader only chooses which rule it plays by.
//
// A unit is what the decoder-renderer takes: a 56-byte frame head (a recording's own, or the
// one a block frame converts to) followed by the coded bytes. A source is used on one thread at
// a time and takes no lock; its owner holds whatever lock guards the file's read position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "playsdk/formats/block_format.h"
#include "playsdk/formats/recording_format.h"

namespace zolp::source {

struct SourceUnit {
    int64_t offset = 0;       // where the frame begins: a record's size field, a block frame header
    int64_t end = 0;          // just past its data: where the search for the next frame starts
    bool video = false;       // a picture (block files: every type below audio, as players count)
    bool audio = false;       // a voice or PCM frame
    bool key = false;         // a key frame (its picture starts a group of pictures)
    bool played = true;       // false: a frame the players read and never hand on (block type > 2)
    uint32_t second = 0;      // the frame's own second as its file counts it
    int64_t picture_ms = -1;  // block files: the picture's time from its stamp; -1 none
    tag_FRAMEHEAD head{};     // the unit head (for block files, the converted one)
    TBlockFrameHeader frame{};  // block files: the frame header as stored
    // The whole unit, head first, when the source reads data: valid until the next Next.
    const unsigned char* bytes = nullptr;
    size_t size = 0;  // head and data
    // The coded bytes behind the head.
    const unsigned char* payload() const { return bytes + zolp::rec::kFrameHeadSize; }
    size_t payload_size() const {
        return size > static_cast<size_t>(zolp::rec::kFrameHeadSize)
                   ? size - zolp::rec::kFrameHeadSize
                   : 0;
    }
};

enum class Next {
    kUnit,     // `out` holds the next frame
    kEnd,      // nothing further (for now: a recording may still grow)
    kDamage,   // a frame the source's damage rule ends the frames at (`out->offset` is where)
    kPending,  // a recording's record the file does not hold whole yet: ask again later
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // To the key frame of index entry `n`; false when there is no such entry.
    virtual bool SeekEntry(size_t n) = 0;
    // To the key frame at or before picture time `ms` (the first one for a time before it);
    // false when the file has no key frame to go to.
    virtual bool SeekTime(int64_t ms) = 0;
    // To a file offset kept from before (where a reader stopped, or where positioning put it).
    virtual void SeekOffset(int64_t offset) = 0;
    // Where the next search starts.
    virtual int64_t Position() const = 0;
    // The next frame from the position; the position moves past it (past the damage or the end
    // on kDamage and kEnd).
    virtual Next NextUnit(SourceUnit* out) = 0;
};

}  // namespace zolp::source
