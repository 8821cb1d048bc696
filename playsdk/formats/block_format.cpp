// Parsing and writing of block-file structures, and the file readers of head, index and frames.
#include "playsdk/formats/block_format.h"

#include <algorithm>
#include <cstring>

#include "platform/file_io.h"
#include "playsdk/formats/recording_format.h"

using namespace zolp;

// Reads field by field because after the two-byte first field the 32-bit ones sit at unaligned
// offsets (2, 6, 10 and so on). `p38` must hold 38 bytes. The values are taken as they stand; a
// wrong offset shows up only when a reader seeks to it.
TBlockFileHeader TBlockFileHeader::Parse(const void* p38) {
    const unsigned char* p = le_ptr(p38);
    TBlockFileHeader h;
    h.wHeadField = rd_u16(p);
    h.dwReserved2 = rd_u32(p + 2);
    h.dwCodingMark = rd_u32(p + 6);
    h.dwDuration = rd_u32(p + 10);
    h.dwTableOffset = rd_u32(p + 14);
    h.dwFrameDataOffset = rd_u32(p + 18);
    h.dwFrameDataEnd = rd_u32(p + 22);
    h.dwIndexOffset = rd_u32(p + 26);
    h.dwIndexLength = rd_u32(p + 30);
    h.dwReserved34 = rd_u32(p + 34);
    return h;
}

// Must keep the offsets of Parse; together the fields cover all 38 bytes, so nothing old stays in
// the target.
void TBlockFileHeader::Serialize(void* p38) const {
    unsigned char* p = le_ptr(p38);
    wr_u16(p, wHeadField);
    wr_u32(p + 2, dwReserved2);
    wr_u32(p + 6, dwCodingMark);
    wr_u32(p + 10, dwDuration);
    wr_u32(p + 14, dwTableOffset);
    wr_u32(p + 18, dwFrameDataOffset);
    wr_u32(p + 22, dwFrameDataEnd);
    wr_u32(p + 26, dwIndexOffset);
    wr_u32(p + 30, dwIndexLength);
    wr_u32(p + 34, dwReserved34);
}

TBlockFileTableHeader TBlockFileTableHeader::Parse(const void* p48) {
    TBlockFileTableHeader t;
    std::memcpy(t.bytes, p48, sizeof(t.bytes));
    return t;
}

void TBlockFileTableHeader::Serialize(void* p48) const {
    std::memcpy(p48, bytes, sizeof(bytes));
}

// The reserved stretches fill the gaps between the named fields, up to 242 + 66 = 308. Parse
// followed by Serialize therefore gives back the same 308 bytes, including those without a meaning
// here.
TBlockFileInfo TBlockFileInfo::Parse(const void* p308) {
    const unsigned char* p = le_ptr(p308);
    TBlockFileInfo i;
    std::memcpy(i.reserved0, p, sizeof(i.reserved0));
    i.nStartTime = rd_u64(p + 224);
    i.nFrameRate = p[232];
    std::memcpy(i.reserved233, p + 233, sizeof(i.reserved233));
    i.nWidth = rd_u16(p + 236);
    std::memcpy(i.reserved238, p + 238, sizeof(i.reserved238));
    i.nHeight = rd_u16(p + 240);
    std::memcpy(i.reserved242, p + 242, sizeof(i.reserved242));
    return i;
}

void TBlockFileInfo::Serialize(void* p308) const {
    unsigned char* p = le_ptr(p308);
    std::memcpy(p, reserved0, sizeof(reserved0));
    wr_u64(p + 224, nStartTime);
    p[232] = nFrameRate;
    std::memcpy(p + 233, reserved233, sizeof(reserved233));
    wr_u16(p + 236, nWidth);
    std::memcpy(p + 238, reserved238, sizeof(reserved238));
    wr_u16(p + 240, nHeight);
    std::memcpy(p + 242, reserved242, sizeof(reserved242));
}

// The stored order is count, end, start: the end number comes before the start number.
TBlockIndexHeader TBlockIndexHeader::Parse(const void* p12) {
    const unsigned char* p = le_ptr(p12);
    return TBlockIndexHeader{rd_u32(p), rd_u32(p + 4), rd_u32(p + 8)};
}

void TBlockIndexHeader::Serialize(void* p12) const {
    unsigned char* p = le_ptr(p12);
    wr_u32(p, nCount);
    wr_u32(p + 4, nEnd);
    wr_u32(p + 8, nStart);
}

index_entry_st index_entry_st::Parse(const void* p20) {
    const unsigned char* p = le_ptr(p20);
    index_entry_st e;
    std::memcpy(e.reserved, p, sizeof(e.reserved));
    e.nOffset = rd_u32(p + 12);
    e.nTime = rd_u32(p + 16);
    return e;
}

void index_entry_st::Serialize(void* p20) const {
    unsigned char* p = le_ptr(p20);
    std::memcpy(p, reserved, sizeof(reserved));
    wr_u32(p + 12, nOffset);
    wr_u32(p + 16, nTime);
}

TBlockFrameHeader TBlockFrameHeader::Parse(const void* p48) {
    const unsigned char* p = le_ptr(p48);
    TBlockFrameHeader h;
    h.nTimeStamp = rd_u64(p);
    h.nReserved8 = rd_u64(p + 8);
    h.nDataLen = rd_u32(p + 16);
    h.nFrameType = rd_i32(p + 20);
    h.nReserved24 = rd_u32(p + 24);
    h.nTime = rd_u32(p + 28);
    // Copied as 16 raw bytes, so the text need not end in a NUL; do not treat it as a C string.
    std::memcpy(h.szType, p + 32, sizeof(h.szType));
    return h;
}

void TBlockFrameHeader::Serialize(void* p48) const {
    unsigned char* p = le_ptr(p48);
    wr_u64(p, nTimeStamp);
    wr_u64(p + 8, nReserved8);
    wr_u32(p + 16, nDataLen);
    wr_i32(p + 20, nFrameType);
    wr_u32(p + 24, nReserved24);
    wr_u32(p + 28, nTime);
    std::memcpy(p + 32, szType, sizeof(szType));
}

// Clearing first gives the NUL padding: "IFRAME" becomes six letters and ten zeros. A text of 16
// or more characters fills the field with no NUL, and a null pointer leaves it all zeros.
void TBlockFrameHeader::SetTypeText(const char* text) {
    std::memset(szType, 0, sizeof(szType));
    if (text != nullptr) std::memcpy(szType, text, strnlen(text, sizeof(szType)));
}

namespace zolp::block {

// The header writes the unit head's size as a plain 56, giving 524288 - 56 = 524232 bytes of data.
// This stops the build if the recording format's head size ever differs.
static_assert(kMaxPlayedFrameData == kPlayFrameBufferSize - rec::kFrameHeadSize,
              "a played frame's data fits beside its unit head");

namespace {

// True only when all `n` bytes arrive, so a read cut short by the file's end fails. Seek and read
// are two steps on one file position: threads must not share the descriptor without a lock.
bool read_at(int fd, int64_t pos, void* dst, int64_t n) {
    return file_seek(fd, pos, 0) == pos && file_read(fd, dst, n) == n;
}

void set_error(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
}

}  // namespace

bool is_frame_header(const TBlockFrameHeader& header) {
    return rec::is_frame_type_text(header.szType);
}

// Tests raw bytes in place, which lets the search try each position without parsing a header
// there.
bool is_frame_header_bytes(const unsigned char* p48) {
    return rec::is_frame_type_text(reinterpret_cast<const char*>(p48) + 32);
}

int64_t find_frame_header(const unsigned char* buf, size_t len, size_t from) {
    // The type text lies 32 bytes into the frame header.
    return rec::find_head_by_type_text(buf, len, from, kFrameHeaderSize, 32, is_frame_header_bytes);
}

// Fills `out` step by step: when the tables cannot be read, the header has already been replaced.
bool read_head(int fd, BlockFileLayout* out, std::string* error) {
    if (out == nullptr) return false;
    unsigned char head[kFileHeaderSize];
    if (!read_at(fd, 0, head, sizeof(head))) {
        set_error(error, "block file head cannot be read");
        return false;
    }
    out->header = TBlockFileHeader::Parse(head);
    // The information block follows the table header directly, so one read of 48 + 308 = 356 bytes
    // gets both.
    unsigned char tables[kTableHeaderSize + kFileInfoSize];
    if (!read_at(fd, out->header.dwTableOffset, tables, sizeof(tables))) {
        set_error(error, "file table cannot be read");
        return false;
    }
    out->table = TBlockFileTableHeader::Parse(tables);
    out->info = TBlockFileInfo::Parse(tables + kTableHeaderSize);
    return true;
}

bool read_layout(int fd, BlockFileLayout* out, std::string* error) {
    if (!read_head(fd, out, error)) return false;
    unsigned char ih[kIndexHeaderSize];
    if (!read_at(fd, out->header.dwIndexOffset, ih, sizeof(ih))) {
        set_error(error, "index header cannot be read");
        return false;
    }
    out->index_header = TBlockIndexHeader::Parse(ih);
    // A reused layout must not keep entries of an earlier file, also when this index turns out
    // empty.
    out->entries.clear();

    // The count is the file's word. What is read is bounded by the room the layout gives the
    // index: up to the frame data when the index lies before it, never past the file's end (a
    // damaged end number in a sparse file must not read megabytes of zeros), and never into a
    // hole: the entries a recorder wrote are written bytes, and a stretch never written holds
    // none (read, it would give millions of empty entries).
    int64_t first = static_cast<int64_t>(out->header.dwIndexOffset) + kIndexHeaderSize;
    int64_t end = file_size(fd);
    if (out->header.dwIndexOffset < out->header.dwFrameDataOffset)
        end = std::min<int64_t>(end, out->header.dwFrameDataOffset);
    const int64_t written = file_data_end(fd, first);
    // A negative answer gives no bound, and the limits found so far stay.
    if (written >= 0) end = std::min(end, written);
    // Counts whole entries only: with 88 bytes of room, 88 / 20 gives 4 and the last 8 bytes are
    // ignored.
    int64_t room = end > first ? (end - first) / kIndexEntrySize : 0;
    // The 32-bit difference wraps when the end lies below the start: end 2 and start 5 give
    // 4294967293. Held in 64 bits it stays positive and is cut to the room below.
    int64_t count = out->index_header.EntryCount();
    if (count > room) count = room;
    // An empty index is no error; the head and tables are still usable.
    if (count <= 0) return true;
    // Read a piece at a time, so the entries are the only copy held.
    constexpr int64_t kPieceEntries = 4096;
    // Sized for the first piece, which is the largest: 10000 entries are read as 4096, 4096 and
    // 1808.
    std::vector<unsigned char> raw(static_cast<size_t>(std::min(count, kPieceEntries)) *
                                   kIndexEntrySize);
    out->entries.reserve(static_cast<size_t>(count));
    for (int64_t done = 0; done < count;) {
        const int64_t n = std::min(count - done, kPieceEntries);
        if (!read_at(fd, first + done * kIndexEntrySize, raw.data(), n * kIndexEntrySize)) {
            // No partial index is handed out: the pieces already read are dropped with the failed
            // one.
            out->entries.clear();
            set_error(error, "index entries cannot be read");
            return false;
        }
        for (int64_t i = 0; i < n; ++i)
            out->entries.push_back(index_entry_st::Parse(raw.data() + i * kIndexEntrySize));
        done += n;
    }
    return true;
}

// Does not look at the type text, so success means only that 48 bytes were there. `out` may be
// null to test just that.
bool read_frame_header(int fd, int64_t pos, TBlockFrameHeader* out) {
    unsigned char raw[kFrameHeaderSize];
    if (!read_at(fd, pos, raw, sizeof(raw))) return false;
    if (out != nullptr) *out = TBlockFrameHeader::Parse(raw);
    return true;
}

// `first_stamp` must not be null. Passing the same variable again for the same file saves reading
// the first header each time.
int64_t key_frame_offset_ms(int fd, const std::vector<index_entry_st>& entries, size_t n,
                            uint64_t* first_stamp) {
    if (n >= entries.size() || entries.empty()) return -1;
    TBlockFrameHeader frame;
    if (*first_stamp == 0) {
        if (!read_frame_header(fd, entries[0].nOffset, &frame)) return -1;
        *first_stamp = frame.nTimeStamp;
    }
    // The stamps are unsigned, so an earlier one must be refused before the subtraction, which
    // would wrap to a huge time.
    if (!read_frame_header(fd, entries[n].nOffset, &frame) || frame.nTimeStamp < *first_stamp)
        return -1;
    // Microseconds are cut to whole ms: stamps 5000000 and 7500400 give 2500.
    return static_cast<int64_t>((frame.nTimeStamp - *first_stamp) / 1000u);
}

// The stored end is used only when it is plausible. With frames starting at 1000, an end of 0 and
// a file of 300000000 bytes, the limit is the track offset 267591680. A negative size gives 0,
// which leaves no room for any frame.
int64_t frame_data_limit(const TBlockFileHeader& header, int64_t file_size) {
    if (file_size < 0) return 0;
    const int64_t end = header.dwFrameDataEnd;
    if (end > header.dwFrameDataOffset && end <= file_size) return end;
    if (header.dwFrameDataOffset < kPositionTrackOffset && file_size > kPositionTrackOffset)
        return kPositionTrackOffset;
    return file_size;
}

int64_t scan_frame_header(int fd, int64_t pos, TBlockFrameHeader* out, int64_t limit,
                          const ScanCancel& cancelled) {
    if (limit < 0) limit = file_size(fd);
    // Fewer than 48 bytes before the limit cannot hold a header.
    if (pos < 0 || pos + kFrameHeaderSize > limit) return -1;
    // The usual case: a header right where the previous frame ended.
    unsigned char first[kFrameHeaderSize];
    if (!read_at(fd, pos, first, sizeof(first))) return -1;
    if (is_frame_header_bytes(first)) {
        if (out != nullptr) *out = TBlockFrameHeader::Parse(first);
        return pos;
    }
    // This position has just been refused, so the search starts one byte on.
    ++pos;
    // Damage: search in windows that overlap by 47 bytes, so a header across a window edge is
    // still seen whole.
    constexpr size_t kWindow = 64 * 1024;
    std::vector<unsigned char> buf(kWindow);
    while (pos + kFrameHeaderSize <= limit) {
        if (cancelled && cancelled()) return -1;
        // A hole of a sparse file (never written, read as zeros) holds no type text: the search
        // goes on where written bytes begin again, so its work follows the data, not the size.
        // A header may start up to 47 bytes before them, in the hole's last zeros.
        const int64_t data = file_next_data(fd, pos);
        // No written bytes follow, so no header can either.
        if (data < 0) return -1;
        // Never steps back behind `pos`: from 1000 with data at 8192 the search resumes at 8145,
        // while data at `pos` itself leaves it unchanged.
        pos = std::max(pos, data - (kFrameHeaderSize - 1));
        if (pos + kFrameHeaderSize > limit) return -1;
        if (file_seek(fd, pos, 0) != pos) return -1;
        // The window is cut at the limit, so a header reaching past it is never seen whole and
        // never accepted.
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - pos);
        int64_t got = file_read(fd, buf.data(), want);
        if (got < kFrameHeaderSize) return -1;
        int64_t at = find_frame_header(buf.data(), static_cast<size_t>(got), 0);
        if (at >= 0) {
            if (out != nullptr) *out = TBlockFrameHeader::Parse(buf.data() + at);
            return pos + at;
        }
        // A short read is taken as the end of what can be read, and the search stops.
        if (got < want) return -1;
        // The last start tested in a full window is 65536 - 48 = 65488, so the next window begins
        // at 65489, the first one untested. As `got` is at least 48, each round moves on by at
        // least one byte.
        pos += got - (kFrameHeaderSize - 1);
    }
    return -1;
}

// `out` and `at` must not be null here, unlike `out` in the scan. A failed read also comes back as
// kEnd, with `*at` at -1.
FrameFind next_block_frame(int fd, int64_t pos, int64_t limit, uint32_t max_data,
                           TBlockFrameHeader* out, int64_t* at, const ScanCancel& cancelled) {
    // Settled before the scan so that the header search and the data check below use the same
    // limit.
    if (limit < 0) limit = file_size(fd);
    *at = scan_frame_header(fd, pos, out, limit, cancelled);
    if (*at < 0) return FrameFind::kEnd;
    const int64_t data = *at + kFrameHeaderSize;
    // The sum is made in 64 bits, so a huge stored length cannot wrap past the check. Data may end
    // exactly at the limit: a header at 1000 with 952 bytes ends at 2000 and fits a limit of 2000.
    // A length of 0 is accepted as well.
    if (out->nDataLen > max_data || data + static_cast<int64_t>(out->nDataLen) > limit)
        return FrameFind::kDamage;
    return FrameFind::kFrame;
}

}  // namespace zolp::block
