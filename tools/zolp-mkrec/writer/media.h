// Internal to the writer: the encoded video frames and 16 kHz sound a file is made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/zolp_writer.h"

namespace zolp::writer::detail {

struct EncodedFrame {
    std::vector<unsigned char> data;  // Annex B access unit
    bool key = false;
};

struct MediaData {
    std::vector<EncodedFrame> video;       // distinct frames; the writers cycle them (reuse_frames)
    int frame_count = 0;                   // frames to write
    std::vector<int16_t> sound;            // 16 kHz mono from the input; empty: synthetic tone
    std::vector<unsigned char> extradata;  // parameter sets out of band (container files only)
    EncodedInfo info;
};

// Encodes the pictures (synthetic ones show frame number and the time, from `first_time`
// (seconds since 1970 UTC), rendered as the local date and time, as the viewer shows it) and
// gathers the sound. `max_frame` > 0 caps the bytes of one encoded frame: the encoder's buffer is
// set for it and the encode is retried at lower quality while a frame exceeds it. With `container`
// the parameter sets go into out->extradata instead of the key frames, as container files keep
// them.
bool produce_media(const MediaSpec& spec, uint32_t first_time, int max_frame, MediaData* out,
                   std::string* error, bool container = false);

// Sound samples [first, first + count) for the file: the input's sound, silence after it, or
// the synthetic tone.
std::vector<int16_t> sound_samples(const MediaSpec& spec, const MediaData& media, int64_t first,
                                   int count);

}  // namespace zolp::writer::detail
