// What a file holds, told by its content alone (the name plays no part): a recording, a block
// file, a video container of the kinds FFmpeg demuxes, or none of these. Reads the first 64 KiB
// and a block file's head; no state, any thread.
#pragma once

namespace zolp::formats {

enum class ContentKind {
    kUnknown,
    kRecording,
    kBlockFile,
    kMedia,  // MP4/MOV, Matroska, AVI, MPEG-TS or -PS, FLV, ASF, Ogg, or a raw H.264/H.265 stream
};

// The kind of the open regular file `fd`. A recording or block file is told first, so one whose
// frames are raw H.264 is never taken for a media file. Moves the file position.
ContentKind content_kind(int fd);

// The same for `path`; kUnknown when it cannot be opened or is no regular file.
ContentKind content_kind_of(const char* path);

// "recording", "block file", "media file"; nullptr for kUnknown.
const char* content_kind_name(ContentKind kind);

}  // namespace zolp::formats
