#include "playsdk/decode/picture_decoder.h"

#include <cstring>

namespace {

constexpr size_t kScalerRowAlign = 64;

}  // namespace

int CPictureDecoder::Decode(AVCodecContext* pContext, AVFrame* pFrame, const unsigned char* pData,
                            int nLen, int* pWidth, int* pHeight, int* pPixFmt) {
    if (pContext == nullptr || pFrame == nullptr || pData == nullptr || nLen <= 0) return 0;
    // The decoder reads a little past the end of a packet: copy it beside zero padding.
    m_packet.resize(static_cast<size_t>(nLen) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_packet.data(), pData, static_cast<size_t>(nLen));
    std::memset(m_packet.data() + nLen, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (m_sdk.DecodeVideo(pContext, m_packet.data(), nLen, pFrame) != 1) return 0;
    if (pFrame->width <= 0 || pFrame->height <= 0) return 0;
    *pWidth = pFrame->width;
    *pHeight = pFrame->height;
    *pPixFmt = pFrame->format;
    return 1;
}

bool CPictureDecoder::ToBottomUp(const AVFrame* pFrame, int nFormat, int nWidth, int nHeight,
                                 std::vector<unsigned char>& out) {
    const size_t row = static_cast<size_t>(nWidth) * 3;
    const size_t bytes = row * static_cast<size_t>(nHeight);
    out.resize(bytes + 1);
    out[bytes] = 0;
    const AVPixelFormat src = static_cast<AVPixelFormat>(nFormat);
    // The scaler writes the rows last first, so the picture comes out bottom-up. It writes
    // wrong pixels at the right edge of pictures whose rows do not fit its vector size: those
    // go through a top-down buffer with aligned rows first.
    if (nWidth % 16 == 0 && row % kScalerRowAlign == 0) {
        uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
        int lines[4] = {static_cast<int>(row), 0, 0, 0};
        return m_sdk.ConvertPicture(planes, lines, AV_PIX_FMT_BGR24, pFrame, src, nWidth, nHeight,
                                    true) == 0;
    }
    if (m_aligned.IsEmpty() || m_aligned.width != nWidth || m_aligned.height != nHeight) {
        m_aligned.Free();
        if (!m_aligned.Alloc(m_sdk, nWidth, nHeight, AV_PIX_FMT_BGR24, kScalerRowAlign))
            return false;
    }
    if (m_sdk.ConvertPicture(m_aligned, pFrame, src, false) != 0) return false;
    for (int y = 0; y < nHeight; ++y)
        std::memcpy(out.data() + (nHeight - 1 - y) * row,
                    m_aligned.data[0] + y * m_aligned.linesize[0], row);
    return true;
}
