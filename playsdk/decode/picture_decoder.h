// CPictureDecoder: one coded unit in, one bottom-up BGR24 picture out, for the decoder-renderers.
//
// It keeps the two buffers a decode needs between calls: the packet copy with the decoder's
// zero padding, and a conversion picture with aligned rows. Its owner opens the codec context;
// one decode thread uses the object at a time. It must go before the ZOL_H264_Sdk it was made
// with.
#pragma once

#include <cstdint>
#include <vector>

#include "playsdk/decode/zol_h264_sdk.h"

class CPictureDecoder {
public:
    explicit CPictureDecoder(ZOL_H264_Sdk& sdk) : m_sdk(sdk) {}
    CPictureDecoder(const CPictureDecoder&) = delete;
    CPictureDecoder& operator=(const CPictureDecoder&) = delete;

    // Decodes nLen coded bytes; 1 with the picture in pFrame and its size and pixel format,
    // 0 when no picture came (nothing decodable, or the decoder holds it back).
    int Decode(AVCodecContext* pContext, AVFrame* pFrame, const unsigned char* pData, int nLen,
               int* pWidth, int* pHeight, int* pPixFmt);
    // The decoded frame as bottom-up BGR24 rows of width * 3 bytes, followed by one zero byte.
    bool ToBottomUp(const AVFrame* pFrame, int nFormat, int nWidth, int nHeight,
                    std::vector<unsigned char>& out);

    // Frees the conversion picture (the next conversion makes it again).
    void Release() { m_aligned.Free(); }

private:
    ZOL_H264_Sdk& m_sdk;  // its ConvertPicture keeps a scaler: one decode thread at a time
    std::vector<uint8_t> m_packet;  // the unit's coded bytes with the decoder's zero padding
    ZOL_Picture m_aligned;          // conversion buffer with aligned rows
};
