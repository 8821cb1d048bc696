// The frame source of a recording: the records zolp::rec::RecordWalker finds (its one
// resynchronisation), each record's payload being the unit the decoder-renderer takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "playsdk/formats/record_walker.h"
#include "playsdk/source/frame_source.h"

namespace zolp::source {

// A key frame of a recording's index: where its record starts and its picture time in ms.
struct RecordingKey {
    int64_t offset = 0;
    int64_t ms = -1;  // -1: not known
};

struct RecordingSourceSettings {
    bool read_data = true;  // false: record heads only (the picture scans)
    bool grows = false;     // the file may be growing: its size is taken again at each unit
};

class RecordingSource : public FrameSource {
public:
    // Over an open descriptor; the position starts at the first record.
    RecordingSource(int fd, RecordingSourceSettings settings = {});
    // The key frames SeekEntry and SeekTime go to (borrowed: they must outlive the source).
    void SetIndex(const std::vector<RecordingKey>* index) { index_ = index; }

    bool SeekEntry(size_t n) override;
    bool SeekTime(int64_t ms) override;
    void SeekOffset(int64_t offset) override { walker_.Seek(offset); }
    int64_t Position() const override { return walker_.Position(); }
    // A record too short to carry a unit head is passed over. kPending: the file does not yet
    // hold the record whole (the position stays before it); kEnd: no further record for now.
    Next NextUnit(SourceUnit* out) override;

private:
    int fd_;
    RecordingSourceSettings settings_;
    zolp::rec::RecordWalker walker_;
    const std::vector<RecordingKey>* index_ = nullptr;
    std::vector<unsigned char> buffer_;
};

}  // namespace zolp::source
