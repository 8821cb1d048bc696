// The recording file (".tmm" written by the recorder): an 8-byte file head, then records of
// [nSize][tag_FRAMEHEAD][payload] back to back. tag_FRAMEHEAD also heads every frame unit handed
// to a decoder-renderer, whichever file it came from.
//
// The structs mirror the stored layout byte for byte (packed, sizes asserted); they are filled
// from and written to byte buffers with Parse/Serialize, which go through le_bytes.h. Their
// fields sit at natural offsets and the structs are 4-aligned, so fields may be bound to
// references. All
// functions here are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/le_bytes.h"

namespace zolp::rec {

constexpr int kRecordingHeadSize = 8;                               // file head
constexpr int kFrameHeadSize = 56;                                  // tag_FRAMEHEAD
constexpr int kRecordSizeField = 4;                                 // nSize in front of each record
constexpr int kRecordHeadSize = kRecordSizeField + kFrameHeadSize;  // 60 bytes read per record
constexpr int32_t kMaxRecordSize = 30720;  // 0x7800: larger nSize values are damage
constexpr int kTypeTextSize = 16;
constexpr int kTypeTextCompare = 6;  // only "IFRAME"/"PFRAME"/"AFRAME" matter, nothing after

constexpr uint8_t kFrameCodeKey = 10;    // key frame (I-frame)
constexpr uint8_t kFrameCodeOther = 0;   // other video frame
constexpr uint8_t kFrameCodeKeyAlt = 1;  // counted as an index point by the index scan only
constexpr uint8_t kStreamVideo = 11;
constexpr uint8_t kStreamAudio = 21;

// Recorder types (nEcrType) that the player tells apart; the files give them no names. Only
// kEcrTypePlayed is decoded and shown; the others of the accepted set open and index.
constexpr int32_t kEcrTypeStoredAs8 = 4;    // read and reported as kEcrTypePlayed
constexpr int32_t kEcrTypeNoDisplay = 6;    // passes the decoding start, not the display set-up
constexpr int32_t kEcrTypeNoDecoding = 7;   // passes the display set-up, not the decoding start
constexpr int32_t kEcrTypePlayed = 8;       // recordings that play; every block file
constexpr int32_t kEcrTypeNothingOpen = 9;  // a player that has opened nothing

// The sound-library audio unit: a 56-byte head plus 484 bytes, of which bytes 60..539 of the unit
// are 240 samples of 16-bit PCM at 16 kHz.
constexpr int kPcmAudioUnitSize = 540;
constexpr int kPcmAudioDataOffset = 60;
constexpr int kPcmAudioDataSize = 480;

}  // namespace zolp::rec

#pragma pack(push, 1)

// The recording's file head. The first word is not interpreted; writers store 0.
struct alignas(4) TRecordFileHead {
    uint32_t nReserved;
    int32_t nEcrType;  // recorder type; 4 is taken as 8

    static TRecordFileHead Parse(const void* p8);
    void Serialize(void* p8) const;
};

// The 56-byte frame header.
struct alignas(4) tag_FRAMEHEAD {
    uint32_t length;      // bytes of the unit, this header included (== nSize in a record)
    uint32_t reserved4;   // 8 in headers built from block files; not interpreted
    uint8_t frame_code;   // 10 key frame, 0 other video frame (1 also indexes)
    uint8_t stream_kind;  // 11 video, 21 audio
    uint8_t frame_rate;   // video frames per second
    uint8_t reserved11;   // low byte of a block file's coding mark; not interpreted
    uint16_t width;
    uint16_t height;
    uint32_t time;  // capture time, seconds since 1970-01-01 00:00:00
    uint16_t year;  // the time as local calendar fields; not interpreted by readers
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t reserved32;  // a block file's first header field; not interpreted
    uint32_t interval;    // ms since the previous video frame; 20 for audio
    char type_text[16];   // "IFRAME", "PFRAME" or "AFRAME", NUL-padded

    static tag_FRAMEHEAD Parse(const void* p56);
    void Serialize(void* p56) const;
    // The type text up to its first NUL (at most 16 characters).
    std::string TypeText() const;
    void SetTypeText(const char* text);  // copies at most 16 bytes, NUL-pads the rest
};

#pragma pack(pop)

static_assert(sizeof(TRecordFileHead) == zolp::rec::kRecordingHeadSize, "file head is 8 bytes");
static_assert(sizeof(tag_FRAMEHEAD) == zolp::rec::kFrameHeadSize, "tag_FRAMEHEAD is 56 bytes");
static_assert(offsetof(tag_FRAMEHEAD, time) == 16 && offsetof(tag_FRAMEHEAD, reserved32) == 32 &&
                  offsetof(tag_FRAMEHEAD, interval) == 36 &&
                  offsetof(tag_FRAMEHEAD, type_text) == 40,
              "tag_FRAMEHEAD field offsets");

namespace zolp::rec {

// Recorder types that open: 1, 2, 3, 4, 6, 7, 8, 13, 20.
bool is_accepted_ecr_type(int32_t type);
// 4 is stored and reported as 8; every other value stays.
int32_t normalize_ecr_type(int32_t type);

// True when the first six bytes of a 16-byte type text are "IFRAME", "PFRAME" or "AFRAME".
bool is_frame_type_text(const char* text16);

// The first offset >= from at which a head of `head_size` bytes fits inside [0, len) and passes
// `is_head`, or -1 if there is none; the head's type text lies `text_at` bytes into it. Every
// type text that counts ("IFRAME", "PFRAME", "AFRAME") has 'F' as its second byte: memchr finds
// the candidates, so long runs of damage or of an unwritten (zero) stretch are passed at memory
// speed instead of three compares a byte. Recordings and block files search through it.
template <typename IsHead>
int64_t find_head_by_type_text(const unsigned char* buf, size_t len, size_t from, size_t head_size,
                               size_t text_at, IsHead is_head) {
    if (buf == nullptr || len < head_size) return -1;
    const size_t f_at = text_at + 1;
    const size_t last = len - head_size;  // the last offset a whole head fits at
    for (size_t at = from; at <= last; ++at) {
        const void* f = std::memchr(buf + at + f_at, 'F', last - at + 1);
        if (f == nullptr) return -1;
        at = static_cast<size_t>(static_cast<const unsigned char*>(f) - buf) - f_at;
        if (is_head(buf + at)) return static_cast<int64_t>(at);
    }
    return -1;
}

// The three validity rules of a candidate record: 0 <= nSize <= 30720, the header's length equals
// nSize, and a frame type text.
bool is_valid_record(int32_t nSize, const tag_FRAMEHEAD& header);

// Checks the 60 bytes of a candidate record at p (nSize then header); fills the outputs when
// valid.
bool check_record_head(const unsigned char* p60, int32_t* nSize, tag_FRAMEHEAD* header);

// Byte-wise resynchronisation over a buffer: the offset of the first position >= from at which
// a complete 60-byte valid record head lies inside [0, len), or -1 if there is none. A caller
// with more file after the buffer must keep the last 59 bytes for the next window.
int64_t find_record_head(const unsigned char* buf, size_t len, size_t from);

// Index points: frame code 1 or 10, or every valid frame of a file whose name ends in ".MP3".
bool is_index_point(const tag_FRAMEHEAD& header, bool mp3_name);
// The ".MP3" mark: the last four characters of the path, compared exactly.
bool path_is_mp3(const char* path);

}  // namespace zolp::rec
