// Checks on one table of a caller's array, shared by the walk and the clip export.
//
// The caller fills the tables; nothing in them is trusted. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZOLPlaySDK.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"

namespace zolp::array {

constexpr size_t kTablePathSize = sizeof(TBlockFileTable::szFilePath);

// Copies the table's path into `path` (kTablePathSize bytes, zero-filled) and returns true when
// the table can be used: a path that ends within its 260 bytes and a span that is not empty or
// reversed (begin < end). Otherwise writes a trace line naming `who` and returns false.
bool usable_table(const TBlockFileTable& table, char* path, const char* who);

// The index entries a walk plays of a file's layout: the count its index header announces
// (end - start); -1 when that is none or more than the file holds.
int64_t played_entries(const zolp::block::BlockFileLayout& layout);

// One frame unit of a visit: the 56-byte head and the frame's data.
constexpr int kVisitBufferSize = 524288;

// The frame of a visit whose header lies at `pos`: false where the visit of the file ends
// before it (a short read; a zero length, the zeros past the last frame; a header without a
// frame type text, as damage is not searched through; data that cannot fit the frame buffer
// beside its head, or lies past the end of the file).
bool read_visit_frame(int fd, int64_t pos, int64_t file_size, TBlockFrameHeader* frame);

// Closes a visited file on every way out of a visit.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) zolp::file_close(fd);
    }
};

}  // namespace zolp::array
