// The clip writer shared by the single-file player and the block-array player: it cuts the
// stretch between two key frames of a block file into a new block file.
//
// Layout of the clip: the source's head (rewritten), its file table and information block at
// the source's table offset (start time replaced), the index at 0x400, the frame data copied
// byte for byte at 0x100000. The clip is written beside the output and replaces it only when
// whole; on any failure the output stays as it was. Synchronous; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playsdk/formats/block_format.h"

class COleDateTime;

namespace zolp::clip {

// A local calendar time as seconds since 1970 UTC; false for a date that is not valid. A time
// before 1970 gives 0 and one past 2106 the last second the block clock holds (UTC), so far
// times stand for a file's ends.
bool local_to_utc(const COleDateTime* t, uint32_t* out);

// The entry for time t (block clock): the first entry at least as late, else the last; -1 for
// an empty index.
int64_t find_entry(const std::vector<index_entry_st>& index, uint32_t t);

// Writes the clip of the block file open as `src` from index[first] up to index[last] into
// `output`. `clip_start` (block clock) goes into the information block and `duration_ms` into
// the head; `trace_entries` writes each copied entry's time as a trace line. `first` equal to
// `last` writes an index of that one entry and no frame data. 0 (and the output as it was)
// when the entries are out of order, name no frame of the file (the first entry must name a
// block frame header at its offset, none may lie past the frame data) or are too many for the
// index room, when the output is
// refused (not a regular file, read-only, the source or any of `inputs`), or when a read or
// write fails; 1 when written.
int write_block_clip(int src, const std::vector<index_entry_st>& index, size_t first, size_t last,
                     uint32_t clip_start, uint32_t duration_ms, const char* output,
                     const std::vector<std::string>& inputs, bool trace_entries);

}  // namespace zolp::clip
