// Walks the records of a recording file from offset 8 to the end: every valid record in file
// order, with damage skipped one byte at a time.
//
// It reads the file in windows of a few hundred kilobytes (a mapping costs more in page faults
// than the copy it saves) and finds each record's size and frame header in memory, stepping over
// payloads; after a rejected candidate it goes on one byte after it. That finds exactly the
// records a head-by-head, byte-by-byte re-read would, without a read per record. Used on one thread
// at a time; it does not move the descriptor's file position (positioned reads).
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
    // The next valid record, or false at the end of the file (or a failed read).
    bool Next(RecordHead* out);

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
