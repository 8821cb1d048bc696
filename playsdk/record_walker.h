// Walks the records of a recording file from offset 8 to the end: every valid record in file
// order, with damage skipped one byte at a time.
//
// It reads the 60 bytes of size and frame header of each record with one positioned read and
// steps over the payload without reading it. After a rejected candidate it reads a window of
// the file and looks for the next valid record in memory, which finds the same records a
// byte-by-byte re-read would, at a fraction of the reads. Used on one thread at a time; it does
// not move the descriptor's file position.
#pragma once

#include <cstdint>
#include <vector>

#include "playsdk/recording_format.h"

namespace zolp::rec {

struct RecordHead {
    int64_t offset = 0;  // file offset of the record's nSize field
    int32_t nSize = 0;   // bytes of frame header plus payload
    tag_FRAMEHEAD header{};
};

class RecordWalker {
public:
    RecordWalker(int fd, int64_t file_size, int64_t start = kRecordingHeadSize);
    // The next valid record, or false at the end of the file (or a failed read).
    bool Next(RecordHead* out);

private:
    bool ReadAt(int64_t pos, unsigned char* dst, int64_t n);
    bool Resync(RecordHead* out);

    int fd_;
    int64_t size_;
    int64_t pos_;
    std::vector<unsigned char> window_;
};

}  // namespace zolp::rec
