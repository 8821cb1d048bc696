// The FFmpeg objects of the media-file player that the decoder wrapper has no alias for, each
// freed through the function table it was made with (the table outlives them: the player's
// session destroys its table last).
#pragma once

#include <memory>
#include <string>

#include "playsdk/decode/zol_h264_sdk.h"

struct MediaFormatContextDeleter {
    const ZOL_H264_Sdk* sdk = nullptr;
    void operator()(AVFormatContext* context) const {
        if (context != nullptr && sdk != nullptr && sdk->avformat_close_input != nullptr)
            sdk->avformat_close_input(&context);
    }
};
struct MediaSwrContextDeleter {
    const ZOL_H264_Sdk* sdk = nullptr;
    void operator()(SwrContext* context) const {
        if (context != nullptr && sdk != nullptr && sdk->swr_free != nullptr)
            sdk->swr_free(&context);
    }
};
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, MediaFormatContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, MediaSwrContextDeleter>;

// Seconds of a time stamp in `time_base`.
inline double MediaTimeSeconds(int64_t ts, AVRational time_base) {
    return static_cast<double>(ts) * time_base.num / time_base.den;
}

// Opens a decoder for `stream` with `threads` decoding threads; null with the reason (FFmpeg's
// error text) in *error.
AVCodecContextPtr OpenStreamDecoder(const ZOL_H264_Sdk& sdk, const AVStream* stream, int threads,
                                    std::string* error);
