// Plain file access for the readers: open for reading, seek, read, close. Results follow the
// old 16-bit file calls the readers were written against: a negative descriptor or -1 on error.
#pragma once

#include <cstdint>

namespace zolp {

constexpr int kInvalidFile = -1;

// Opens an existing file for reading; kInvalidFile on failure.
int file_open_read(const char* path);
// Moves the position (origin 0 = start, 1 = current, 2 = end); the new position or -1.
int64_t file_seek(int fd, int64_t offset, int origin);
// Reads up to `count` bytes, retrying short reads until the end of the file; the number of
// bytes read or -1.
int64_t file_read(int fd, void* buffer, int64_t count);
// Size of the open file, or -1.
int64_t file_size(int fd);
// Where the written bytes from `pos` on end: the start of the next hole of a sparse file (a
// stretch never written, read as zeros), or the file's size where there is none or the file
// system does not tell. -1 on error. Moves the file position.
int64_t file_data_end(int fd, int64_t pos);
// The first written byte at or after `pos`: `pos` itself unless it lies in a hole, and -1 when
// only a hole follows (or on error). Moves the file position.
int64_t file_next_data(int fd, int64_t pos);
void file_close(int fd);

}  // namespace zolp
