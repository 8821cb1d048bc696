// The streaming remux: recordings, block files and arrays of block files as a fragmented MP4
// stream, an init segment (file type and track descriptions) and then fragments that each start
// with a key frame and can be made and played alone, in any order.
//
// Open walks the inputs once, from the key frame at or before `from` up to `to` (UTC seconds; 0
// for the start or the end), and keeps where each fragment starts: a fragment begins at a key
// frame once the fragment before holds kFragmentUs of pictures, so each holds one group of
// pictures, or about two seconds of short ones. Its times and the stream's layout (the video's
// coding and parameter sets from the first key frame, a sound stream when the range holds sound)
// are then known before any byte is made. A fragment is made by the MP4 export's own walk over
// its stretch of the files: the video copied as stored, the sound encoded to AAC; its times count
// from the stream's first picture exactly as the MP4 export's do (an array is one timeline, a
// file that is missing leaves a gap).
//
// After Open, a stream does not change: WriteInit and WriteFragment may run on several threads at
// once, each with FFmpeg tables and descriptors of its own, in time proportional to the
// fragment's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playsdk/export/mp4_export.h"

namespace zolp::exporter {

// A fragment holds at least this much picture time unless the footage ends.
constexpr int64_t kFragmentUs = 2000000;

struct StreamFragment {
    int64_t start_us = 0;     // its first picture, from the stream's first
    int64_t duration_us = 0;  // up to the next fragment's first picture
    ReaderMark mark;          // the reader just before its key frame
};

class Mp4Stream {
public:
    // False, with the reason, when no key frame that decodes lies in the range.
    bool Open(std::vector<ExportInput> inputs, uint32_t from, uint32_t to, std::string* error);

    const std::vector<StreamFragment>& Fragments() const { return fragments_; }
    // The stream's first picture on the frames' clock (UTC microseconds).
    int64_t OriginUs() const { return origin_us_; }
    int64_t DurationUs() const { return end_us_; }
    VideoCoding Coding() const { return video_.coding; }
    bool HasSound() const { return sound_; }
    int Width() const { return video_.width; }
    int Height() const { return video_.height; }
    // The stream's MIME type with its codecs, as a browser's media source asks for it, such as
    // `video/mp4; codecs="avc1.42c01e,mp4a.40.2"`.
    std::string MimeType() const;

    ExportResult WriteInit(const ByteSink& sink, std::string* error) const;
    ExportResult WriteFragment(size_t index, const ByteSink& sink, std::string* error) const;

private:
    std::vector<ExportInput> inputs_;
    std::vector<StreamFragment> fragments_;
    ReaderMark end_;
    int64_t origin_us_ = 0;
    int64_t end_us_ = 0;
    VideoStreamInfo video_;
    bool sound_ = false;
};

// The RFC 6381 codecs text of a video stream from its parameter sets ("avc1.PPCCLL",
// "hvc1.P.C.TL.B"), or the bare "avc1"/"hvc1" when the sets do not tell.
std::string codecs_of(const VideoStreamInfo& video);

}  // namespace zolp::exporter
