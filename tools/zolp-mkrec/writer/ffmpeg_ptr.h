// One unique_ptr alias with its deleter per FFmpeg object the writer uses.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace zolp::writer::detail {

// avcodec_free_context takes the address of a pointer and sets it to null. Here that is the
// parameter p, a local copy, which is enough because unique_ptr clears its own.
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// Fits only contexts opened for reading with avformat_open_input, as it also closes the input. A
// context for writing needs a different release.
struct FormatInputDeleter {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
// sws_freeContext takes the pointer itself, unlike the other release functions here.
struct SwsDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct SwrDeleter {
    void operator()(SwrContext* p) const { swr_free(&p); }
};

using AVCodecContextUPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using AVFrameUPtr = std::unique_ptr<AVFrame, FrameDeleter>;
using AVPacketUPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using AVFormatInputUPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using SwsContextUPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrContextUPtr = std::unique_ptr<SwrContext, SwrDeleter>;

}  // namespace zolp::writer::detail
