#include "playsdk/decode/zol_h264_sdk.h"

#include <cerrno>
#include <cstddef>
#include <utility>

ZOL_H264_Sdk::ZOL_H264_Sdk() = default;

// The base class's destructor unloads too, but by then this class's scaler could no longer be
// reached through ReleaseCachedObjects: unload here, while it still can.
ZOL_H264_Sdk::~ZOL_H264_Sdk() {
    UnloadDecoder();
}

void ZOL_H264_Sdk::ReleaseCachedObjects() {
    // The scaler lives in libswscale: free it while the library is still there.
    if (m_pSwsContext != nullptr && sws_freeContext != nullptr) sws_freeContext(m_pSwsContext);
    m_pSwsContext = nullptr;
}

int ZOL_H264_Sdk::ConvertPicture(uint8_t* const dstData[4], const int dstLinesize[4],
                                 AVPixelFormat dstFormat, const AVFrame* pSrc,
                                 AVPixelFormat srcFormat, int width, int height, bool bBottomUp) {
    if (!IsLoaded() || dstData == nullptr || dstLinesize == nullptr || dstData[0] == nullptr ||
        pSrc == nullptr || width <= 0 || height <= 0)
        return -1;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(dstFormat);
    int planes = av_pix_fmt_count_planes(dstFormat);
    if (desc == nullptr || planes <= 0 || planes > 4 || av_pix_fmt_desc_get(srcFormat) == nullptr)
        return -1;

    m_pSwsContext = sws_getCachedContext(m_pSwsContext, width, height, srcFormat, width, height,
                                         dstFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (m_pSwsContext == nullptr) return -1;

    uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
    int stride[4] = {0, 0, 0, 0};
    for (int i = 0; i < planes; ++i) {
        if (dstData[i] == nullptr) return -1;
        dst[i] = dstData[i];
        stride[i] = dstLinesize[i];
        if (bBottomUp) {
            // Start at the last row and step backwards: the scaler writes the flipped picture.
            int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
            dst[i] += static_cast<ptrdiff_t>(rows - 1) * dstLinesize[i];
            stride[i] = -dstLinesize[i];
        }
    }
    int rows = sws_scale(m_pSwsContext, pSrc->data, pSrc->linesize, 0, height, dst, stride);
    return rows > 0 ? 0 : -1;
}

AVCodecContextPtr ZOL_H264_Sdk::OpenDecoder(AVCodecID codecId, std::string* pError) const {
    AVCodecContextPtr context(nullptr, ZOL_AVCodecContextDeleter{this});
    auto fail = [&](const std::string& why) {
        if (pError != nullptr) *pError = why;
        context.reset();
        return std::move(context);
    };
    if (!IsLoaded()) return fail("decoder libraries not loaded");
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (codec == nullptr) return fail("no decoder for codec id " + std::to_string(codecId));
    context.reset(avcodec_alloc_context3(codec));
    if (!context) return fail("cannot allocate a decoder context");
    int r = avcodec_open2(context.get(), codec, nullptr);
    if (r < 0) return fail("cannot open the decoder: " + ErrorText(r));
    return context;
}

int ZOL_H264_Sdk::DecodeVideo(AVCodecContext* pContext, const uint8_t* pData, int size,
                              AVFrame* pFrame, bool bDrain) const {
    if (!IsLoaded() || pContext == nullptr || pFrame == nullptr || pData == nullptr || size <= 0)
        return AVERROR(EINVAL);
    AVPacketPtr packet = MakePacket();
    if (!packet) return AVERROR(ENOMEM);
    // The packet borrows the caller's bytes; the decoder copies what it keeps.
    packet->data = const_cast<uint8_t*>(pData);
    packet->size = size;

    bool got = false;
    int r = avcodec_send_packet(pContext, packet.get());
    if (r == AVERROR(EAGAIN)) {
        // A picture of an earlier packet is still waiting: hand it out, then feed this one.
        got = avcodec_receive_frame(pContext, pFrame) == 0;
        r = avcodec_send_packet(pContext, packet.get());
    }
    if (r < 0 && r != AVERROR(EAGAIN)) return got ? 1 : r;
    if (bDrain) avcodec_send_packet(pContext, nullptr);
    if (!got) {
        r = avcodec_receive_frame(pContext, pFrame);
        if (r == 0) return 1;
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) return r;
    }
    return got ? 1 : 0;
}
