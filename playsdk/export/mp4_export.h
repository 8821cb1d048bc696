// The MP4 export of recordings, block files and arrays of block files: the files' frames from
// the key frame at or before `from` up to `to` (UTC seconds; 0 for the start or the end) into
// one MP4 file (or Matroska or QuickTime: `container`), the video copied and the sound (voice
// frames and 540-byte PCM units) encoded to AAC. Times in the file count from its first picture; a
// file of an array that is missing or cannot be read leaves a gap in them.
//
// Runs on the caller's thread from start to end, with FFmpeg tables and file descriptors of its
// own; it touches no player. The file is written beside `output` and replaces it only when
// finished; `progress` is called on the same thread with 0..100 and stops the export when it
// returns false. A refused, failed or stopped export leaves `output` as it was. The output may
// be none of the inputs, nor any of `also_inputs`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "playsdk/export/export_frames.h"
#include "playsdk/export/mp4_muxer.h"

namespace zolp::exporter {

enum class ExportResult { kWritten, kFailed, kCancelled };

struct Mp4ExportReport {
    int video_frames = 0;
    int64_t sound_samples = 0;  // 16 kHz
    int missing_files = 0;
};

ExportResult export_mp4(const std::vector<ExportInput>& inputs, const std::string& output,
                        uint32_t from, uint32_t to, const std::function<bool(int)>& progress,
                        Mp4ExportReport* report, std::string* error,
                        const std::vector<std::string>& also_inputs = {},
                        Container container = Container::kMp4);

// One fragment of a fragmented MP4 stream (see mp4_stream.h), made by the export's own walk:
// the units from the reader mark `start` (just before a key frame) up to the mark `end`, with
// the stream's layout fixed (`video`, `sound`) and its times counted from `origin_us`.
struct FragmentJob {
    ReaderMark start;
    ReaderMark end;
    int64_t origin_us = 0;  // the stream's first picture, on the frames' clock
    int64_t start_us = 0;   // the fragment's first picture, from the stream's first
    int64_t end_us = 0;     // the next fragment's first picture (or the stream's end)
    VideoStreamInfo video;
    bool sound = false;
    int number = 1;
};
ExportResult remux_fragment(const std::vector<ExportInput>& inputs, const FragmentJob& job,
                            const ByteSink& sink, std::string* error);

// Whether the parameter sets in `video` and the key frame `key` decode to a picture (the size of
// which is then put in `video`); else false with the reason.
bool check_parameter_sets(const ZOL_H264_Sdk& sdk, const unsigned char* key, size_t size,
                          VideoStreamInfo* video, std::string* error);

// The inputs' paths and `also` (files the export does not read, such as the members of an
// array that are not played): an export's output may be none of them (see
// platform/output_file.h).
std::vector<std::string> input_paths(const std::vector<ExportInput>& inputs,
                                     const std::vector<std::string>& also = {});

}  // namespace zolp::exporter
