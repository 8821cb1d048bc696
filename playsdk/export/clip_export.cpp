// The clip writer: it copies the stretch between two key frames of a block file into a new block
// file. The source is read through a descriptor of its own, so playback of the open file goes on
// meanwhile.
#include "playsdk/export/clip_export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/output_file.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/source/block_file_source.h"

namespace {

constexpr uint32_t kClipIndexOffset = 0x400;
constexpr uint32_t kClipDataOffset = 0x100000;
constexpr int64_t kCopyPiece = 1048576;

}  // namespace

namespace zolp::clip {

bool local_to_utc(const COleDateTime* t, uint32_t* out) {
    if (t == nullptr || t->GetStatus() != COleDateTime::valid) return false;
    struct tm fields = {};
    fields.tm_year = t->GetYear() - 1900;
    fields.tm_mon = t->GetMonth() - 1;
    fields.tm_mday = t->GetDay();
    fields.tm_hour = t->GetHour();
    fields.tm_min = t->GetMinute();
    fields.tm_sec = t->GetSecond();
    fields.tm_isdst = -1;
    errno = 0;
    const time_t utc = mktime(&fields);
    if (utc == static_cast<time_t>(-1) && errno != 0) return false;
    // Times the block clock cannot hold become its first and last second instead of wrapping
    // round, so they stand for the file's start and end.
    *out = static_cast<uint32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(utc), 0, zolp::FileTime::kLatestUtc));
    return true;
}

int64_t find_entry(const std::vector<index_entry_st>& index, uint32_t t) {
    if (index.empty()) return -1;
    for (size_t i = 0; i < index.size(); ++i)
        if (index[i].nTime >= t) return static_cast<int64_t>(i);
    return static_cast<int64_t>(index.size()) - 1;
}

}  // namespace zolp::clip

namespace {

// Whether index[first..last] name frames of the file, in order, as the clip copies them: the
// first a block frame header right at its offset within the frame data (where the players'
// frame search finds it), every later one at or after the one before and none past the end of
// the frame data. Otherwise `why` says which entry does not.
bool entries_name_frames(int src, const zolp::block::BlockFileLayout& layout,
                         const std::vector<index_entry_st>& index, size_t first, size_t last,
                         std::string* why) {
    const int64_t from = index[first].nOffset;
    zolp::source::BlockSourceSettings settings;
    settings.read_data = false;
    zolp::source::BlockFileSource frames(src, layout.header, layout.info, nullptr, settings);
    zolp::source::SourceUnit unit;
    frames.SeekOffset(from);
    const zolp::source::Next found =
        from >= layout.header.dwFrameDataOffset && from < frames.Limit() ? frames.NextUnit(&unit)
                                                                         : zolp::source::Next::kEnd;
    if (found == zolp::source::Next::kEnd || unit.offset != from) {
        *why = "index entry " + std::to_string(first) + " names no frame";
        return false;
    }
    int64_t before = from;
    for (size_t i = first + 1; i <= last; ++i) {
        const int64_t at = index[i].nOffset;
        if (at < before || at > frames.Limit()) {
            *why = "index entry " + std::to_string(i) + " lies out of order or past the frames";
            return false;
        }
        before = at;
    }
    return true;
}

// Zero bytes from the current position up to `offset`.
bool zero_fill_to(zolp::OutputFile& out, int64_t offset) {
    int64_t pos = ::lseek(out.fd(), 0, SEEK_CUR);
    if (pos < 0 || pos > offset) return false;
    static const unsigned char kZeros[4096] = {};
    while (pos < offset) {
        size_t n = static_cast<size_t>(std::min<int64_t>(sizeof(kZeros), offset - pos));
        if (!out.Write(kZeros, n)) return false;
        pos += static_cast<int64_t>(n);
    }
    return true;
}

}  // namespace

namespace zolp::clip {

int write_block_clip(int src, const std::vector<index_entry_st>& index, size_t first, size_t last,
                     uint32_t clip_start, uint32_t duration_ms, const char* output,
                     const std::vector<std::string>& inputs, bool trace_entries) {
    using namespace zolp::block;
    if (src < 0 || output == nullptr || first > last || last >= index.size()) return 0;
    const uint32_t entries = static_cast<uint32_t>(last - first + 1);
    // The index must end below the frame data.
    if (kClipIndexOffset + kIndexHeaderSize + static_cast<uint64_t>(entries) * kIndexEntrySize >
        kClipDataOffset)
        return 0;
    const index_entry_st& from = index[first];
    const index_entry_st& to = index[last];
    if (to.nOffset < from.nOffset) return 0;
    BlockFileLayout layout;
    if (!read_head(src, &layout)) return 0;
    // Nothing is copied between entries that name no frames of the file.
    std::string error;
    if (!entries_name_frames(src, layout, index, first, last, &error)) {
        zolp::debug_printf("clip: %s not written: %s\r\n", output, error.c_str());
        return 0;
    }
    // The clip is written beside the output and replaces it only when whole; the output may
    // be no file the clip reads (the source as opened, or any name given in `inputs`).
    zolp::OutputFile out;
    if (!out.Open(output, inputs, &error, {src})) {
        zolp::debug_printf("clip: %s not written: %s\r\n", output, error.c_str());
        return 0;
    }

    TBlockFileHeader head = layout.header;
    // The tables must fit between the head and the index.
    // In 64 bits: an offset near the top of the 32-bit range must not wrap below the index.
    if (head.dwTableOffset < kFileHeaderSize ||
        static_cast<uint64_t>(head.dwTableOffset) + kTableHeaderSize + kFileInfoSize >
            kClipIndexOffset)
        return 0;
    head.dwDuration = duration_ms;
    head.dwFrameDataOffset = kClipDataOffset;
    head.dwIndexOffset = kClipIndexOffset;
    head.dwIndexLength = 0;
    head.dwReserved34 = 0;
    unsigned char raw_head[kFileHeaderSize];
    head.Serialize(raw_head);
    if (!out.Write(raw_head, sizeof(raw_head)) || !zero_fill_to(out, head.dwTableOffset)) return 0;

    unsigned char tables[kTableHeaderSize + kFileInfoSize];
    TBlockFileInfo info = layout.info;
    info.nStartTime = clip_start;  // high 32 bits 0
    layout.table.Serialize(tables);
    info.Serialize(tables + kTableHeaderSize);
    if (!out.Write(tables, sizeof(tables)) || !zero_fill_to(out, kClipDataOffset)) return 0;

    // The frames from the start entry's up to (not including) the end entry's.
    int64_t remaining = static_cast<int64_t>(to.nOffset) - from.nOffset;
    if (zolp::file_seek(src, from.nOffset, 0) != from.nOffset) return 0;
    std::vector<unsigned char> buffer(static_cast<size_t>(kCopyPiece));
    while (remaining > 0) {
        int64_t piece = std::min(remaining, kCopyPiece);
        if (zolp::file_read(src, buffer.data(), piece) != piece ||
            !out.Write(buffer.data(), static_cast<size_t>(piece)))
            return 0;
        remaining -= piece;
    }
    int64_t data_end = ::lseek(out.fd(), 0, SEEK_CUR);
    if (data_end < 0 || data_end > UINT32_MAX) return 0;

    std::vector<unsigned char> raw_index(kIndexHeaderSize + entries * kIndexEntrySize);
    TBlockIndexHeader ih{entries, entries, 0};
    ih.Serialize(raw_index.data());
    for (uint32_t i = 0; i < entries; ++i) {
        index_entry_st e = index[first + i];
        if (trace_entries) zolp::debug_printf("%d\n", static_cast<int>(e.nTime));
        e.nOffset = e.nOffset - from.nOffset + kClipDataOffset;
        e.Serialize(raw_index.data() + kIndexHeaderSize + i * kIndexEntrySize);
    }
    if (::lseek(out.fd(), kClipIndexOffset, SEEK_SET) != kClipIndexOffset ||
        !out.Write(raw_index.data(), raw_index.size()))
        return 0;
    head.dwFrameDataEnd = static_cast<uint32_t>(data_end);
    head.dwIndexLength = static_cast<uint32_t>(raw_index.size());
    head.Serialize(raw_head);
    if (::lseek(out.fd(), 0, SEEK_SET) != 0 || !out.Write(raw_head, sizeof(raw_head))) return 0;
    if (!out.Commit(&error)) {
        zolp::debug_printf("clip: %s not written: %s\r\n", output, error.c_str());
        return 0;
    }
    return 1;
}

}  // namespace zolp::clip
