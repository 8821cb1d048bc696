// The MP4 export of recordings, block files and arrays of block files: the files' frames from
// the key frame at or before `from` up to `to` (UTC seconds; 0 for the start or the end) into
// one MP4 file, the video copied and the sound (voice frames and 540-byte PCM units) encoded to
// AAC. Times in the file count from its first picture; a file of an array that is missing or
// cannot be read leaves a gap in them.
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
                        const std::vector<std::string>& also_inputs = {});

// The inputs' paths and `also` (files the export does not read, such as the members of an
// array that are not played): an export's output may be none of them (see
// platform/output_file.h).
std::vector<std::string> input_paths(const std::vector<ExportInput>& inputs,
                                     const std::vector<std::string>& also = {});

}  // namespace zolp::exporter
