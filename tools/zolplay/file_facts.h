// What zolplay learns about a file by itself, beside the library's answers: why a file does not
// open, what a block file's head and index say, and whether a clip's output can be written.
// Called on the tool's main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zolplay {

// Block files count seconds on a clock this far ahead of UTC (8 hours), and the library gives a
// block file's times (start, end, pictures) on it; recordings and arrays count UTC.
constexpr long kBlockClockAhead = 28800;
constexpr long long kBlockClockAheadMs = kBlockClockAhead * 1000LL;

// Whether `s` ends with `tail` (lower case), in any letter case.
bool ends_with(const char* s, const char* tail);

// "recording", "block file" or "media file": a ".nvm" name is a media file; else the content
// tells (content_kind); a file of no kind it knows counts as a block file.
const char* kind_name(const char* path);

// content_kind of the regular file `path`; nullptr when it cannot be read or is no regular file.
const char* content_kind_of(const char* path);

// What an open handle plays: "media file" for a media-file handle, else kind_name(path).
const char* open_kind(long handle, const char* path);

// What the open regular file `fd` holds, from its content alone (the name plays no part):
// "recording", "block file" or "media file" (a video container: MP4/MOV, Matroska, AVI,
// MPEG-TS or -PS, FLV, ASF, Ogg, or a raw H.264/H.265 stream), or nullptr for anything else.
// Moves the file position.
const char* content_kind(int fd);

// Why `path` does not open (no such file, a directory, permission, too small, a recording or
// block file by its content under another name, none of the kinds played, ...): a short phrase
// for "cannot open PATH: <reason>".
std::string open_failure_reason(const char* path);

// The reason the library left for its last failed call on this thread (ZOLP_GetLastError), or
// where to look when it left none.
std::string library_reason();

// A block file's own head and index: the picture size and rate (0 when the head leaves them
// out), its duration in ms (0 when not stored) and the times of its key frames.
struct BlockFacts {
    int width = 0;
    int height = 0;
    int fps = 0;
    uint32_t duration_ms = 0;
    std::vector<uint32_t> key_times;  // block clock, in index order
    bool h265_mark = false;           // the head's coding mark says H.265
};
bool read_block_facts(const char* path, BlockFacts* out);

// What `zolplay info` tells of a recording's or block file's contents beyond the library's
// answers: whether sound frames lie among the first kSoundLook frames, and the records of a
// block file's position track (-1: no track, as for recordings).
struct ContentFacts {
    static constexpr int kSoundLook = 250;
    int frames_looked_at = 0;
    bool sound = false;
    long track_records = -1;
    const char* coding = nullptr;  // a recording's: "H.264" or "H.265" by its first parameter set
};
ContentFacts read_content_facts(const char* path);

// Whether both paths name one existing file (same device and inode, links followed).
bool same_file(const char* a, const char* b);

// Why a new file cannot be written at `path`, or "" when it can (as far as can be told).
std::string output_unwritable_reason(const char* path);

}  // namespace zolplay
