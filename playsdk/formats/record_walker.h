// Walks the records of a recording file: from a position, the next valid record, with damage
// skipped one byte at a time. It is the one resynchronisation of recordings: the index scan (from
// offset 8 to the end) and the play loop (record by record, from wherever positioning put the
// file) both use it.
//
// It reads the file in windows of 128 KiB (a mapping costs more in page faults than the copy it
// saves) and finds each record's size and frame header in memory, stepping over payloads; after
// a rejected candidate it goes on one byte after it. That finds exactly the records a
// head-by-head, byte-by-byte re-read would, without a read per record or per byte, and a damaged
// stretch costs one read per window. Used on one thread at a time; it does not move the
// descriptor's file position (positioned reads).
#pragma once

#include <cstdint>
#include <vector>

#include "playsdk/formats/recording_format.h"

namespace zolp::rec {

struct RecordHead {
    int64_t offset = 0;  // file offset of the record's nSize field
    int32_t nSize = 0;   // bytes of frame header plus payload
    tag_FRAMEHEAD header{};
};

class RecordWalker {
public:
    RecordWalker(int fd, int64_t file_size, int64_t start = kRecordingHeadSize);
    RecordWalker(const RecordWalker&) = delete;
    RecordWalker& operator=(const RecordWalker&) = delete;
    // The next valid record from the walk's position, or false at the end of the file (or a
    // failed read). After a record the position is just past it; after false it is the first
    // place a whole record head could still start once the file has grown.
    bool Next(RecordHead* out);
    int64_t Position() const { return pos_; }
    void Seek(int64_t pos) { pos_ = pos; }
    // The file's size as it is now (a file being written grows); the walk reads up to it.
    void SetFileSize(int64_t file_size) { size_ = file_size; }
    // The record's payload (its nSize less the frame header: the frame unit it carries) into
    // `dst`, from the window when it lies there; false when the file does not hold it whole.
    bool ReadPayload(const RecordHead& record, unsigned char* dst);

private:
    bool Fill(int64_t pos);

    int fd_;
    int64_t size_;
    int64_t pos_;
    std::vector<unsigned char> window_;  // the piece of the file read last
    const unsigned char* win_ = nullptr;
    int64_t win_start_ = 0;
    int64_t win_len_ = 0;
};

}  // namespace zolp::rec
