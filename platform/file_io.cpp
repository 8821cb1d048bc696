#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zolp {

int file_open_read(const char* path) {
    if (path == nullptr || *path == '\0') return kInvalidFile;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidFile;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kInvalidFile;
    }
    return fd;
}

int64_t file_seek(int fd, int64_t offset, int origin) {
    if (fd < 0) return -1;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t file_read(int fd, void* buffer, int64_t count) {
    if (fd < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t file_size(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t file_data_end(int fd, int64_t pos) {
    if (fd < 0 || pos < 0) return -1;
    const off_t r = ::lseek(fd, static_cast<off_t>(pos), SEEK_HOLE);
    if (r >= 0) return static_cast<int64_t>(r);
    // ENXIO: `pos` lies at or past the end; other errors: the file system cannot tell.
    const int64_t size = file_size(fd);
    return errno == ENXIO && size >= 0 ? std::min<int64_t>(pos, size) : size;
}

int64_t file_next_data(int fd, int64_t pos) {
    if (fd < 0 || pos < 0) return -1;
    const off_t r = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (r >= 0) return static_cast<int64_t>(r);
    if (errno == ENXIO) return -1;  // a hole up to the end, or `pos` past the end
    // A file system that does not tell holes apart: every byte counts as written.
    return pos;
}

void file_close(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace zolp
