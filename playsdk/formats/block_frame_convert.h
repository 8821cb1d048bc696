// Turns block frames into frame units headed by a tag_FRAMEHEAD, as recordings carry them.
//
// Every block-file reader keeps one converter per file it plays: it remembers the previous
// video time stamp (0 at the start of a file) for the interval field. One reader thread uses
// a converter at a time; it takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "playsdk/formats/block_format.h"
#include "playsdk/formats/recording_format.h"

namespace zolp::block {

class BlockFrameConverter {
public:
    BlockFrameConverter() = default;
    BlockFrameConverter(const TBlockFileHeader& header, const TBlockFileInfo& info) {
        SetFile(header, info);
    }

    // The file the frames come from; resets the previous video time stamp.
    void SetFile(const TBlockFileHeader& header, const TBlockFileInfo& info);
    // Forget the previous video frame (a new file, or a reposition).
    void Reset() {
        prev_video_stamp_ = 0;
        have_prev_ = false;
        last_picture_ms_ = -1;
    }

    // The tag_FRAMEHEAD for one block frame. `time` is the frame's time on the reader's time
    // base (the block clock as it stands, or UTC). Updates the previous video time stamp when
    // the frame type is below 2 (signed).
    tag_FRAMEHEAD Convert(const TBlockFrameHeader& frame, uint32_t time);
    // The same header followed by the frame's data: the unit handed to a decoder-renderer.
    std::vector<unsigned char> MakeUnit(const TBlockFrameHeader& frame, uint32_t time,
                                        const unsigned char* data, size_t len);

    // For the players' read loops: a video unit's interval becomes the difference of its
    // picture's time `picture_ms` (from its stamp) and the time of the picture before it. The
    // decoder-renderer adds the intervals up to the pictures' times, so they then follow each
    // frame's own stamp instead of losing the stamps' fractions of a ms at every picture. A
    // negative time (no stamp to count from) leaves the interval as converted.
    void TimeByPicture(int64_t picture_ms, tag_FRAMEHEAD* head);

    uint64_t PreviousVideoStamp() const { return prev_video_stamp_; }

private:
    uint8_t frame_rate_ = 0;
    uint8_t mark_byte_ = 0;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    uint16_t head_field_ = 0;
    uint64_t prev_video_stamp_ = 0;
    bool have_prev_ = false;
    int64_t last_picture_ms_ = -1;  // TimeByPicture's picture before
};

// Local calendar fields of a time (the machine's time zone), into the header's six fields.
void fill_calendar_fields(uint32_t time, tag_FRAMEHEAD* header);

}  // namespace zolp::block
