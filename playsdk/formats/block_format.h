// The block file: a fixed head, a file table with the stream's information block, an index of
// key frames, block frames (48-byte header + data) and a position track at a fixed offset.
//
// The structs mirror the stored layout byte for byte (packed, sizes asserted); they are filled
// from and written to byte buffers with Parse/Serialize through le_bytes.h. Times in a block file
// count seconds on the block clock (FileTime). TBlockFileHeader and TBlockFileInfo have fields
// at unaligned offsets: read those by value, never through a reference or a pointer (the other
// structs are aligned so that their fields are naturally aligned). The pure functions may be called
// from any thread; the file readers use the descriptor they are given and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "playsdk/formats/file_time.h"

namespace zolp::block {

constexpr int kFileHeaderSize = 38;
constexpr int kTableHeaderSize = 48;
constexpr int kFileInfoSize = 308;
constexpr int kIndexHeaderSize = 12;
constexpr int kIndexEntrySize = 20;
constexpr int kFrameHeaderSize = 48;
constexpr int kTypeTextSize = 16;
constexpr uint32_t kPositionTrackOffset = 0x0FF32000u;  // 267591680
// The block clock's lead on UTC, for the writer and the tests; the library converts by FileTime.
constexpr uint32_t kTimeBaseOffset = FileTime::kBlockAheadOfUtc;
constexpr uint32_t kCodingMarkH265 = 5;
// The players read a frame into a buffer of this size beside the 56-byte unit head it becomes:
// a frame whose data is longer is damage to every reader of frames (see next_block_frame).
constexpr uint32_t kPlayFrameBufferSize = 524288;
constexpr uint32_t kMaxPlayedFrameData = kPlayFrameBufferSize - 56;

constexpr int32_t kFrameTypeKey = 0;
constexpr int32_t kFrameTypeOther = 1;
constexpr int32_t kFrameTypeAudio = 2;

}  // namespace zolp::block

#pragma pack(push, 1)

// Head of a block file (offset 0, 38 bytes).
struct TBlockFileHeader {
    uint16_t wHeadField;         // copied into bytes 32..35 of every converted frame head
    uint32_t dwReserved2;        // not interpreted
    uint32_t dwCodingMark;       // 5: H.265; low byte goes into frame head byte 11
    uint32_t dwDuration;         // ms
    uint32_t dwTableOffset;      // file-table header
    uint32_t dwFrameDataOffset;  // first block frame header
    uint32_t dwFrameDataEnd;     // just past the last frame (clip export writes it)
    uint32_t dwIndexOffset;      // index table
    uint32_t dwIndexLength;      // index table bytes, its header included
    uint32_t dwReserved34;       // not interpreted; 0 from the clip export

    static TBlockFileHeader Parse(const void* p38);
    void Serialize(void* p38) const;
};

// File-table header: 48 bytes that nobody interprets and the clip export copies.
struct TBlockFileTableHeader {
    unsigned char bytes[48];

    static TBlockFileTableHeader Parse(const void* p48);
    void Serialize(void* p48) const;
};

// File-information block (308 bytes); the unnamed bytes are kept for copying.
struct TBlockFileInfo {
    unsigned char reserved0[224];
    uint64_t nStartTime;  // block clock; readers use the low 32 bits
    uint8_t nFrameRate;
    unsigned char reserved233[3];
    uint16_t nWidth;
    unsigned char reserved238[2];
    uint16_t nHeight;
    unsigned char reserved242[66];

    static TBlockFileInfo Parse(const void* p308);
    void Serialize(void* p308) const;
    uint32_t StartTime() const { return static_cast<uint32_t>(nStartTime); }
};

// Index header, also the form of the position track header (12 bytes).
struct alignas(4) TBlockIndexHeader {
    uint32_t nCount;  // entries; written by the clip export, checked by the position track
    uint32_t nEnd;    // end number (exclusive)
    uint32_t nStart;  // start number

    static TBlockIndexHeader Parse(const void* p12);
    void Serialize(void* p12) const;
    // Entries the index readers take: end number - start number, 32-bit unsigned.
    uint32_t EntryCount() const { return nEnd - nStart; }
};

// One key-frame index entry (20 bytes).
struct alignas(4) index_entry_st {
    unsigned char reserved[12];  // copied unchanged by the clip export
    uint32_t nOffset;            // file offset of the key frame's block frame header; 0 = none
    uint32_t nTime;              // block clock

    static index_entry_st Parse(const void* p20);
    void Serialize(void* p20) const;
};

// Header in front of each block frame's data (48 bytes).
struct alignas(8) TBlockFrameHeader {
    uint64_t nTimeStamp;  // microseconds; only for the interval between video frames
    uint64_t nReserved8;
    uint32_t nDataLen;
    int32_t nFrameType;  // 0 key, 1 other video, 2 audio, greater: skipped
    uint32_t nReserved24;
    uint32_t nTime;   // block clock
    char szType[16];  // "IFRAME", "PFRAME" or "AFRAME", NUL-padded

    static TBlockFrameHeader Parse(const void* p48);
    void Serialize(void* p48) const;
    void SetTypeText(const char* text);
};

#pragma pack(pop)

static_assert(sizeof(TBlockFileHeader) == zolp::block::kFileHeaderSize, "block file header");
static_assert(sizeof(TBlockFileTableHeader) == zolp::block::kTableHeaderSize, "file table");
static_assert(sizeof(TBlockFileInfo) == zolp::block::kFileInfoSize, "file information block");
static_assert(offsetof(TBlockFileInfo, nStartTime) == 224 &&
                  offsetof(TBlockFileInfo, nFrameRate) == 232 &&
                  offsetof(TBlockFileInfo, nWidth) == 236 &&
                  offsetof(TBlockFileInfo, nHeight) == 240,
              "file information block offsets");
static_assert(sizeof(TBlockIndexHeader) == zolp::block::kIndexHeaderSize, "index header");
static_assert(sizeof(index_entry_st) == zolp::block::kIndexEntrySize, "index entry");
static_assert(sizeof(TBlockFrameHeader) == zolp::block::kFrameHeaderSize, "block frame header");
static_assert(offsetof(TBlockFrameHeader, nDataLen) == 16 &&
                  offsetof(TBlockFrameHeader, nTime) == 28 &&
                  offsetof(TBlockFrameHeader, szType) == 32,
              "block frame header offsets");

namespace zolp::block {

// True when the first six bytes of the type text are "IFRAME", "PFRAME" or "AFRAME".
bool is_frame_header(const TBlockFrameHeader& header);
bool is_frame_header_bytes(const unsigned char* p48);

// Byte-wise resynchronisation over a buffer: offset of the first position >= from where a
// 48-byte header with a frame type text lies inside [0, len), or -1.
int64_t find_frame_header(const unsigned char* buf, size_t len, size_t from);

// Block clock <-> UTC seconds.
inline uint32_t block_time_to_utc(uint32_t t) {
    return FileTime::Block(t).utc();
}
inline uint32_t utc_to_block_time(uint32_t t) {
    return FileTime::Utc(t).block();
}

// Whether the header asks for H.265 (coding mark 5).
inline bool coding_mark_is_h265(const TBlockFileHeader& h) {
    return h.dwCodingMark == kCodingMarkH265;
}

// The head, tables and index of a block file, as the openers read them.
struct BlockFileLayout {
    TBlockFileHeader header{};
    TBlockFileTableHeader table{};
    TBlockFileInfo info{};
    TBlockIndexHeader index_header{};
    std::vector<index_entry_st> entries;  // at most what the file holds past the index header
};

// Reads the head, the file-table header and the information block (not the index) from an open
// file. False, with `error` set, when one of them cannot be read in full.
bool read_head(int fd, BlockFileLayout* out, std::string* error = nullptr);

// Reads head, file table, information block, index header and entries from an open file.
// The entry count comes from the index header (end - start) but is cut to the whole entries
// the file holds after the index header up to its next hole (a sparse stretch never written),
// so a damaged count never sizes an allocation beyond the written file. False, with `error` set,
// when the head or a table cannot be read in full.
bool read_layout(int fd, BlockFileLayout* out, std::string* error = nullptr);

// Reads one block frame header at `pos` (no resynchronisation). False on a short read.
bool read_frame_header(int fd, int64_t pos, TBlockFrameHeader* out);

// How many ms key frame `n` of `entries` lies after the first one: the difference of their
// frames' stamps. *first_stamp is the first key frame's stamp: read when 0 and kept there. -1
// when a frame header cannot be read or lies before the first. Moves the file position.
int64_t key_frame_offset_ms(int fd, const std::vector<index_entry_st>& entries, size_t n,
                            uint64_t* first_stamp);

// A picture's time in ms from its frame's stamp (microseconds): `first_ms`, the time of the
// file's first key frame, plus the ms the stamp lies after that key frame's `first_stamp`; -1
// for a stamp before it.
inline int64_t stamp_picture_ms(int64_t first_ms, uint64_t first_stamp, uint64_t stamp) {
    if (stamp < first_stamp) return -1;
    return first_ms + static_cast<int64_t>((stamp - first_stamp) / 1000u);
}

// Where the block frames end, for every reader of frames: the head's end of the frame data when
// it lies after the frame-data offset and within the file; else the position track's offset when
// the frames start before it and the file reaches it; else the end of the file.
int64_t frame_data_limit(const TBlockFileHeader& header, int64_t file_size);

// Asked between the windows of a search through damage: true ends the search as if nothing
// were found (a reader whose work has been called off). Empty: never.
using ScanCancel = std::function<bool()>;

// The one resynchronisation of block files: from `pos`, the next accepted block frame header
// that lies whole before `limit` (negative: the end of the file), found one byte at a time as
// the readers do (internally in windows: one read per window, not per byte, and a hole of a
// sparse file, which holds no header, is passed without reading it). Returns its
// offset and fills `out`, or -1 when there is none or `cancelled` answered true. Moves the
// descriptor's file position.
int64_t scan_frame_header(int fd, int64_t pos, TBlockFrameHeader* out, int64_t limit = -1,
                          const ScanCancel& cancelled = ScanCancel());

// What a player finds at a place in the frame data.
enum class FrameFind {
    kFrame,   // a frame that can be played: its header and its data lie before the limit
    kEnd,     // no further frame header before the limit (or the search was called off)
    kDamage,  // a frame header whose data is longer than the player's buffer takes, or runs
              // past the limit: the frames end there
};

// The next block frame at or after `pos`, as every player of block frames takes it: the one
// resynchronisation up to `limit` (see frame_data_limit), then the damage rule. `max_data` is
// the most data the player's buffer holds beside its frame head. `*at` is the header's offset
// (kFrame and kDamage) and `out` its header.
FrameFind next_block_frame(int fd, int64_t pos, int64_t limit, uint32_t max_data,
                           TBlockFrameHeader* out, int64_t* at,
                           const ScanCancel& cancelled = ScanCancel());

}  // namespace zolp::block
