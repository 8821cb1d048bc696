// ZOL_H264_Sdk: the video decoder and the picture converter over the run-time FFmpeg table
// (platform/ffmpeg/ffmpeg_table.h), which it loads, holds and hands to its owners.
//
// Threads: one object belongs to one owner. Loading and unloading run on the owner's control
// thread (a player's constructor, the probe, ZOLP_GetDecoderSource); ConvertPicture keeps a
// cached scaler and must not run on two threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ffmpeg/ffmpeg_table.h"

class ZOL_H264_Sdk : public zolp::FfmpegTable {
public:
    ZOL_H264_Sdk();
    ~ZOL_H264_Sdk() override;

    // Converts one decoded frame into a picture of the same size in `dstFormat` with the bicubic
    // scaler. With bBottomUp the rows of every destination plane are stored last row first (a
    // bottom-up DIB for BGR24), so owners need no row reversal of their own; without it the row
    // order is kept. 0 on success; -1 (nothing converted) when the table is not loaded, an
    // argument is unusable or no scaler can be made.
    int ConvertPicture(uint8_t* const dstData[4], const int dstLinesize[4], AVPixelFormat dstFormat,
                       const AVFrame* pSrc, AVPixelFormat srcFormat, int width, int height,
                       bool bBottomUp = false);
    int ConvertPicture(ZOL_Picture& dst, const AVFrame* pSrc, AVPixelFormat srcFormat,
                       bool bBottomUp = false) {
        return ConvertPicture(dst.data, dst.linesize, dst.format, pSrc, srcFormat, dst.width,
                              dst.height, bBottomUp);
    }

    // Finds the decoder for `codecId`, allocates a context and opens it with no options; null on
    // failure, with the reason (FFmpeg's error text) in *pError when given.
    AVCodecContextPtr OpenDecoder(AVCodecID codecId, std::string* pError = nullptr) const;
    // Decodes `size` bytes (a buffer with AV_INPUT_BUFFER_PADDING_SIZE zero bytes after them) as
    // one packet. 1: a picture is in *pFrame; 0: accepted, no picture yet; negative: FFmpeg's
    // error. With bDrain the decoder is then told the stream ends, so a decoder that holds
    // pictures back gives them out; the context must be flushed before it is fed again.
    int DecodeVideo(AVCodecContext* pContext, const uint8_t* pData, int size, AVFrame* pFrame,
                    bool bDrain = false) const;

protected:
    // Frees the cached scaler while libswscale is still loaded.
    void ReleaseCachedObjects() override;

private:
    SwsContext* m_pSwsContext = nullptr;  // cached while size and formats stay the same
};
