// Checks on one table of a caller's array, shared by the walk and the clip export.
//
// The caller fills the tables; nothing in them is trusted. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/source/array_source.h"

namespace zolp::array {

// table_path, and a span that is not empty or reversed (begin < end), for the readers that
// choose a table by its span. Otherwise writes a trace line naming `who` and returns false.
bool usable_table(const TBlockFileTable& table, char* path, const char* who);

// The path of every table that names one, whether or not a walk plays it (an empty or
// reversed span): none of them may be an output of a call on the array.
std::vector<std::string> member_paths(const TBlockFileArray& array);

// One frame unit of a visit: the 56-byte head and the frame's data.
constexpr int kVisitBufferSize = 524288;

// The next frame of a visit at or after `pos`, up to `limit` (frame_data_limit): the offset
// of its header, which fills `frame`, or -1 where the visit of the file ends: no further frame
// header (damage before it is stepped over, the one resynchronisation of block files), a
// frame whose data cannot fit the frame buffer beside its head or runs past the limit, a zero
// length, or `cancelled` answering true during a search.
int64_t next_visit_frame(int fd, int64_t pos, int64_t limit, TBlockFrameHeader* frame,
                         const zolp::block::ScanCancel& cancelled = zolp::block::ScanCancel());

// Closes a visited file on every way out of a visit.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) zolp::file_close(fd);
    }
};

}  // namespace zolp::array
