// The frame source of a block file: the one frame search of block files
// (zolp::block::next_block_frame and the search it is made of), the conversion of each frame
// into the unit the decoder-renderer takes, and the damage rule, which the reader sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "playsdk/formats/block_format.h"
#include "playsdk/formats/block_frame_convert.h"
#include "playsdk/source/frame_source.h"

namespace zolp::source {

// What a block-file source does at a frame header it finds whose data cannot be taken (longer
// than the setting's `max_data`, or running past the end of the frame data).
enum class BlockDamage {
    // The frames end there: every player, the exports and the picture scans.
    kEndsFrames,
    // The header is passed over and the search goes on one byte after it (the probe, which
    // looks for the first key frame that can be decoded).
    kSkipsHeader,
    // The compressed path: a header is read where the last frame ended; one whose length is
    // beyond `max_data` (whatever its type text) sends the read on to the next index entry
    // inside the frame data (NextUnit answers kDamage with that entry's offset, and the next
    // call reads from there), one without a type text is searched on from the next byte. The
    // frames end where the head's end of the frame data is (dwFrameDataEnd), not at
    // zolp::block::frame_data_limit, and the position stays where reading stopped.
    kNextKeyFrame,
};

struct BlockSourceSettings {
    BlockDamage damage = BlockDamage::kEndsFrames;
    // The most data a frame may have: what the reader's buffer holds beside its 56-byte head.
    uint32_t max_data = zolp::block::kMaxPlayedFrameData;
    bool read_data = true;          // false: frame heads only (the picture scans)
    bool zero_length_ends = false;  // a frame of no data ends the frames (the array's walk)
    bool utc = false;               // unit head times on UTC instead of the block clock
    bool picture_times = false;     // each picture's time from its stamp (SourceUnit::picture_ms)
    bool time_by_picture = false;   // and video intervals from those times (the play loops)
    zolp::block::ScanCancel cancelled;  // asked between the windows of a search through damage
};

class BlockFileSource : public FrameSource {
public:
    // Over an open descriptor, the file's head and information block and its index entries
    // (borrowed: they must outlive the source; null for none). The position starts at the
    // first frame.
    BlockFileSource(int fd, const TBlockFileHeader& header, const TBlockFileInfo& info,
                    const std::vector<index_entry_st>* entries, BlockSourceSettings settings);
    BlockFileSource(int fd, const zolp::block::BlockFileLayout& layout,
                    BlockSourceSettings settings)
        : BlockFileSource(fd, layout.header, layout.info, &layout.entries, std::move(settings)) {}

    bool SeekEntry(size_t n) override;
    bool SeekTime(int64_t ms) override;
    void SeekOffset(int64_t offset) override { pos_ = offset; }
    int64_t Position() const override { return pos_; }
    Next NextUnit(SourceUnit* out) override;

    // The frame's data (`unit.frame.nDataLen` bytes) into `dst`, for a reader of heads only.
    bool ReadPayload(const SourceUnit& unit, unsigned char* dst);
    // Where the frames end.
    int64_t Limit() const { return limit_; }
    // The first key frame's picture time (its index entry's second, ms); -1 without an index.
    int64_t FirstMs() const;
    // Key frame `n`'s picture time in ms from its stamp; -1 when its frame cannot be read.
    int64_t KeyFrameMs(size_t n);
    // The interval conversion starts again (a new walk of the file).
    void ResetConversion() { converter_.Reset(); }
    void SetTimeByPicture(bool on) { settings_.time_by_picture = on; }

private:
    Next FindEnds(int64_t* at);
    Next FindNextKey(int64_t* at);
    int64_t PictureMs(uint64_t stamp);

    int fd_;
    TBlockFileHeader header_;
    const std::vector<index_entry_st>* entries_;
    BlockSourceSettings settings_;
    zolp::block::BlockFrameConverter converter_;
    int64_t pos_;
    int64_t limit_;
    TBlockFrameHeader frame_{};
    uint64_t first_stamp_ = 0;  // the first key frame's stamp; 0 until read
    std::vector<unsigned char> buffer_;
};

}  // namespace zolp::source
