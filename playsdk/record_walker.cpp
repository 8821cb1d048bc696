/*
 * Hands out record heads in turn: Next tries the place where the last record ended and, when no
 * valid head is there, leaves it to Resync to search forward. Either one moves pos_ past the
 * record it returns. A false answer leaves pos_ alone, whether the file ended or a read failed.
 */
#include "playsdk/record_walker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zolp::rec {

namespace {
constexpr size_t kWindow = 256 * 1024;  // resynchronisation window
}

RecordWalker::RecordWalker(int fd, int64_t file_size, int64_t start)
    : fd_(fd), size_(file_size), pos_(start) {}

// A short read is continued from where it stopped; meeting the end of the file before n bytes
// counts as failure.
bool RecordWalker::ReadAt(int64_t pos, unsigned char* dst, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, dst + done, static_cast<size_t>(n - done), pos + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += r;
    }
    return true;
}

bool RecordWalker::Next(RecordHead* out) {
    unsigned char head[kRecordHeadSize];
    if (pos_ < 0 || pos_ + kRecordHeadSize > size_) return false;
    if (!ReadAt(pos_, head, kRecordHeadSize)) return false;
    if (check_record_head(head, &out->nSize, &out->header)) {
        out->offset = pos_;
        // nSize does not count its own field: a record at 8 with nSize 156 ends at 8 + 4 + 156 =
        // 168.
        pos_ += kRecordSizeField + static_cast<int64_t>(out->nSize);
        return true;
    }
    return Resync(out);
}

// The candidate at pos_ was rejected: look for the next valid head from pos_ + 1 in windows of
// the file, each overlapping the last by a head's length so no candidate is missed.
bool RecordWalker::Resync(RecordHead* out) {
    int64_t from = pos_ + 1;
    while (from + kRecordHeadSize <= size_) {
        size_t want =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kWindow), size_ - from));
        window_.resize(want);
        if (!ReadAt(from, window_.data(), static_cast<int64_t>(want))) return false;
        int64_t found = find_record_head(window_.data(), want, 0);
        if (found >= 0) {
            check_record_head(window_.data() + found, &out->nSize, &out->header);
            out->offset = from + found;
            pos_ = out->offset + kRecordSizeField + static_cast<int64_t>(out->nSize);
            return true;
        }
        if (static_cast<int64_t>(want) < kRecordHeadSize) return false;
        // A full window advances 262144 - 59 = 262085 bytes; after the file's last window fewer
        // than 60 bytes remain and the loop ends.
        from += static_cast<int64_t>(want) - (kRecordHeadSize - 1);
    }
    return false;
}

}  // namespace zolp::rec
