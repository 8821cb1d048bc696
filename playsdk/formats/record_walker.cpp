#include "playsdk/formats/record_walker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zolp::rec {

namespace {
// Records are at most 30 KB, so a window of this size holds many of them: the walk reads the
// file in large pieces instead of making a read per record head.
constexpr int64_t kWindow = 128 * 1024;
}  // namespace

RecordWalker::RecordWalker(int fd, int64_t file_size, int64_t start)
    : fd_(fd), size_(file_size), pos_(start) {}

namespace {

// Reads up to `want` bytes at `pos`; the number read.
int64_t read_at(int fd, unsigned char* dst, int64_t want, int64_t pos) {
    int64_t done = 0;
    while (done < want) {
        ssize_t r = ::pread(fd, dst + done, static_cast<size_t>(want - done), pos + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    return done;
}

}  // namespace

// Makes [pos, pos + kRecordHeadSize) available in the window; false at the end of the file.
bool RecordWalker::Fill(int64_t pos) {
    if (pos >= win_start_ && pos + kRecordHeadSize <= win_start_ + win_len_) return true;
    if (pos + kRecordHeadSize > size_) return false;
    int64_t want = std::min<int64_t>(kWindow, size_ - pos);
    window_.resize(static_cast<size_t>(kWindow));
    int64_t done = read_at(fd_, window_.data(), want, pos);
    win_start_ = pos;
    win_len_ = done;
    win_ = window_.data();
    return done >= kRecordHeadSize;
}

bool RecordWalker::Next(RecordHead* out) {
    int64_t pos = pos_;
    while (Fill(pos)) {
        size_t from = static_cast<size_t>(pos - win_start_);
        // The usual case: a valid record right where the last one ended.
        int64_t at = check_record_head(win_ + from, &out->nSize, &out->header)
                         ? static_cast<int64_t>(from)
                         : -1;
        // Otherwise the first valid head after it in the window; a head that could start in
        // the window's last 59 bytes is looked for again from the next window.
        if (at < 0) {
            at = find_record_head(win_, static_cast<size_t>(win_len_), from + 1);
            if (at >= 0) check_record_head(win_ + at, &out->nSize, &out->header);
        }
        if (at >= 0) {
            out->offset = win_start_ + at;
            pos_ = out->offset + kRecordSizeField + static_cast<int64_t>(out->nSize);
            return true;
        }
        if (win_start_ + win_len_ >= size_) break;  // the rest cannot hold a whole head
        pos = std::max(pos + 1, win_start_ + win_len_ - (kRecordHeadSize - 1));
    }
    pos_ = std::max(pos, size_ - (kRecordHeadSize - 1));
    return false;
}

bool RecordWalker::ReadPayload(const RecordHead& record, unsigned char* dst) {
    const int64_t len = static_cast<int64_t>(record.nSize) - kFrameHeadSize;
    if (len < 0 || dst == nullptr) return false;
    const int64_t at = record.offset + kRecordHeadSize;
    if (at + len > size_) return false;
    if (at >= win_start_ && at + len <= win_start_ + win_len_) {
        std::copy_n(win_ + (at - win_start_), len, dst);
        return true;
    }
    return read_at(fd_, dst, len, at) == len;
}

}  // namespace zolp::rec
