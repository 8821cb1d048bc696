// PictureDecoder: one coded unit in, one bottom-up BGR24 picture out, for the decoder-renderers.
//
// It keeps the two buffers a decode needs between calls: the packet copy with the decoder's
// zero padding, and a conversion picture with aligned rows. Its owner opens the codec context;
// one decode thread uses the object at a time. It must go before the ZOL_H264_Sdk it was made
// with.
#pragma once

#include <cstdint>
#include <vector>

#include "playsdk/decode/zol_h264_sdk.h"

class PictureDecoder {
public:
    explicit PictureDecoder(ZOL_H264_Sdk& sdk) : sdk_(sdk) {}
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Decodes `size` coded bytes; 1 with the picture in `frame` and its size and pixel format,
    // 0 when no picture came (nothing decodable, or the decoder holds it back).
    int Decode(AVCodecContext* context, AVFrame* frame, const unsigned char* data, int size,
               int* width, int* height, int* pixel_format);
    // The decoded frame as bottom-up BGR24 rows of width * 3 bytes, followed by one zero byte.
    bool ToBottomUp(const AVFrame* frame, int format, int width, int height,
                    std::vector<unsigned char>& out);

    // Frees the conversion picture (the next conversion makes it again).
    void Release() { aligned_.Free(); }

private:
    ZOL_H264_Sdk& sdk_;            // its ConvertPicture keeps a scaler: one decode thread at a time
    std::vector<uint8_t> packet_;  // the unit's coded bytes with the decoder's zero padding
    ZOL_Picture aligned_;          // conversion buffer with aligned rows
};
