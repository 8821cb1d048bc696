// CPlaySDK::ClipFile: cuts the stretch between two key frames of the open block file into a
// new block file.
//
// Layout of the clip: the source's head (rewritten), its file table and information block at
// the source's table offset (start time replaced), the index at 0x400, the frame data copied
// byte for byte at 0x100000. The source is read through a descriptor of its own, so playback
// of the open file goes on meanwhile. Any failure removes the partial clip.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/play_sdk.h"

namespace {

constexpr uint32_t kClipIndexOffset = 0x400;
constexpr uint32_t kClipDataOffset = 0x100000;
constexpr int64_t kCopyPiece = 1048576;

// A local calendar time to block-file time (UTC + 28800); false for an invalid date.
bool to_block_time(const COleDateTime* t, uint32_t* out) {
    if (t == nullptr || t->GetStatus() != COleDateTime::valid) return false;
    struct tm fields = {};
    fields.tm_year = t->GetYear() - 1900;
    fields.tm_mon = t->GetMonth() - 1;
    fields.tm_mday = t->GetDay();
    fields.tm_hour = t->GetHour();
    fields.tm_min = t->GetMinute();
    fields.tm_sec = t->GetSecond();
    fields.tm_isdst = -1;
    time_t utc = mktime(&fields);
    if (utc == static_cast<time_t>(-1)) return false;
    *out = zolp::block::utc_to_block_time(static_cast<uint32_t>(utc));
    return true;
}

// The entry for time t: the first entry at least as late, else the last; -1 for no entries.
int64_t entry_for(const std::vector<index_entry_st>& index, uint32_t t) {
    if (index.empty()) return -1;
    for (size_t i = 0; i < index.size(); ++i)
        if (index[i].nTime >= t) return static_cast<int64_t>(i);
    return static_cast<int64_t>(index.size()) - 1;
}

bool write_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Zero bytes from the current position up to `offset`.
bool zero_fill_to(int fd, int64_t offset) {
    int64_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || pos > offset) return false;
    static const unsigned char kZeros[4096] = {};
    while (pos < offset) {
        size_t n = static_cast<size_t>(std::min<int64_t>(sizeof(kZeros), offset - pos));
        if (!write_all(fd, kZeros, n)) return false;
        pos += static_cast<int64_t>(n);
    }
    return true;
}

// The output file, removed unless the clip was finished.
class ClipOutput {
public:
    explicit ClipOutput(const char* path) : path_(path) {
        fd_ = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~ClipOutput() {
        if (fd_ >= 0) ::close(fd_);
        if (!done_ && fd_ >= 0) std::remove(path_);
    }
    int fd() const { return fd_; }
    bool Finish() {
        done_ = ::close(fd_) == 0;
        fd_ = -1;
        if (!done_) std::remove(path_);
        return done_;
    }

private:
    const char* path_;
    int fd_ = -1;
    bool done_ = false;
};

}  // namespace

int CPlaySDK::ClipFile(const char* pszOutput, const COleDateTime* begin, const COleDateTime* end) {
    using namespace zolp::block;
    uint32_t start_time = 0, end_time = 0;
    if (pszOutput == nullptr || !to_block_time(begin, &start_time) ||
        !to_block_time(end, &end_time))
        return 0;
    // A start after the end has no stretch to cut.
    if (start_time > end_time) return 0;
    int64_t first = entry_for(m_blockIndex, start_time);
    int64_t last = entry_for(m_blockIndex, end_time);
    if (first < 0 || last < 0 || first == last) return 0;
    const uint32_t entries = static_cast<uint32_t>(last - first + 1);
    // The index must end below the frame data.
    if (kClipIndexOffset + kIndexHeaderSize + static_cast<uint64_t>(entries) * kIndexEntrySize >
        kClipDataOffset)
        return 0;
    const index_entry_st& from = m_blockIndex[static_cast<size_t>(first)];
    const index_entry_st& to = m_blockIndex[static_cast<size_t>(last)];
    if (to.nOffset < from.nOffset) return 0;

    int src = zolp::file_open_read(m_szPath);
    if (src < 0) return 0;
    struct SourceCloser {
        int fd;
        ~SourceCloser() { zolp::file_close(fd); }
    } source_closer{src};
    ClipOutput out(pszOutput);
    if (out.fd() < 0) return 0;

    BlockFileLayout layout;
    if (!read_head(src, &layout)) return 0;
    TBlockFileHeader head = layout.header;
    // The tables must fit between the head and the index.
    if (head.dwTableOffset < kFileHeaderSize ||
        head.dwTableOffset + kTableHeaderSize + kFileInfoSize > kClipIndexOffset)
        return 0;
    head.dwDuration = (end_time - start_time) * 1000;
    head.dwFrameDataOffset = kClipDataOffset;
    head.dwIndexOffset = kClipIndexOffset;
    head.dwIndexLength = 0;
    head.dwReserved34 = 0;
    unsigned char raw_head[kFileHeaderSize];
    head.Serialize(raw_head);
    if (!write_all(out.fd(), raw_head, sizeof(raw_head)) ||
        !zero_fill_to(out.fd(), head.dwTableOffset))
        return 0;

    unsigned char tables[kTableHeaderSize + kFileInfoSize];
    TBlockFileInfo info = layout.info;
    info.nStartTime = start_time;  // high 32 bits 0
    layout.table.Serialize(tables);
    info.Serialize(tables + kTableHeaderSize);
    if (!write_all(out.fd(), tables, sizeof(tables)) || !zero_fill_to(out.fd(), kClipDataOffset))
        return 0;

    // The frames from the start entry's up to (not including) the end entry's.
    int64_t remaining = static_cast<int64_t>(to.nOffset) - from.nOffset;
    if (zolp::file_seek(src, from.nOffset, 0) != from.nOffset) return 0;
    std::vector<unsigned char> buffer(static_cast<size_t>(kCopyPiece));
    while (remaining > 0) {
        int64_t piece = std::min(remaining, kCopyPiece);
        if (zolp::file_read(src, buffer.data(), piece) != piece ||
            !write_all(out.fd(), buffer.data(), static_cast<size_t>(piece)))
            return 0;
        remaining -= piece;
    }
    int64_t data_end = ::lseek(out.fd(), 0, SEEK_CUR);
    if (data_end < 0 || data_end > UINT32_MAX) return 0;

    std::vector<unsigned char> index(kIndexHeaderSize + entries * kIndexEntrySize);
    TBlockIndexHeader ih{entries, entries, 0};
    ih.Serialize(index.data());
    for (uint32_t i = 0; i < entries; ++i) {
        index_entry_st e = m_blockIndex[static_cast<size_t>(first) + i];
        zolp::debug_printf("%d\n", static_cast<int>(e.nTime));
        e.nOffset = e.nOffset - from.nOffset + kClipDataOffset;
        e.Serialize(index.data() + kIndexHeaderSize + i * kIndexEntrySize);
    }
    if (::lseek(out.fd(), kClipIndexOffset, SEEK_SET) != kClipIndexOffset ||
        !write_all(out.fd(), index.data(), index.size()))
        return 0;
    head.dwFrameDataEnd = static_cast<uint32_t>(data_end);
    head.dwIndexLength = static_cast<uint32_t>(index.size());
    head.Serialize(raw_head);
    if (::lseek(out.fd(), 0, SEEK_SET) != 0 || !write_all(out.fd(), raw_head, sizeof(raw_head)))
        return 0;
    return out.Finish() ? 1 : 0;
}
