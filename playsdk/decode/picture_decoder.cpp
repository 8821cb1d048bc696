#include "playsdk/decode/picture_decoder.h"

#include <cstring>

namespace {

constexpr size_t kScalerRowAlign = 64;

}  // namespace

int PictureDecoder::Decode(AVCodecContext* context, AVFrame* frame, const unsigned char* data,
                           int size, int* width, int* height, int* pixel_format) {
    if (context == nullptr || frame == nullptr || data == nullptr || size <= 0) return 0;
    // The decoder reads a little past the end of a packet: copy it beside zero padding.
    packet_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(packet_.data(), data, static_cast<size_t>(size));
    std::memset(packet_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (sdk_.DecodeVideo(context, packet_.data(), size, frame) != 1) return 0;
    if (frame->width <= 0 || frame->height <= 0) return 0;
    *width = frame->width;
    *height = frame->height;
    *pixel_format = frame->format;
    return 1;
}

bool PictureDecoder::ToBottomUp(const AVFrame* frame, int format, int width, int height,
                                std::vector<unsigned char>& out) {
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t bytes = row * static_cast<size_t>(height);
    out.resize(bytes + 1);
    out[bytes] = 0;
    const AVPixelFormat src = static_cast<AVPixelFormat>(format);
    // The scaler writes the rows last first, so the picture comes out bottom-up. It writes
    // wrong pixels at the right edge of pictures whose rows do not fit its vector size: those
    // go through a top-down buffer with aligned rows first.
    if (width % 16 == 0 && row % kScalerRowAlign == 0) {
        uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
        int lines[4] = {static_cast<int>(row), 0, 0, 0};
        return sdk_.ConvertPicture(planes, lines, AV_PIX_FMT_BGR24, frame, src, width, height,
                                   true) == 0;
    }
    if (aligned_.IsEmpty() || aligned_.width != width || aligned_.height != height) {
        aligned_.Free();
        if (!aligned_.Alloc(sdk_, width, height, AV_PIX_FMT_BGR24, kScalerRowAlign)) return false;
    }
    if (sdk_.ConvertPicture(aligned_, frame, src, false) != 0) return false;
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + (height - 1 - y) * row,
                    aligned_.data[0] + y * aligned_.linesize[0], row);
    return true;
}
