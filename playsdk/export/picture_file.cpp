/*
 * Turns a packed RGB picture into the bytes of a PNG or JPEG file through FFmpeg's frame and
 * packet calls. encode_picture checks its input, opens the encoder, has fill_frame lay the pixels
 * out as that encoder takes them and copies the finished packet out. The colour conversion for
 * JPEG is done here, pixel by pixel.
 */
#include "playsdk/export/picture_file.h"

#include <algorithm>

namespace zolp::exporter {

namespace {

// Full-range BT.601 (JFIF) of one pixel.
void to_ycbcr(const unsigned char* p, double* y, double* cb, double* cr) {
    // White gives 255, 128, 128. Pure red gives 76.245, about 84.97 and 255.5, so a chroma value
    // can pass the top of a byte; to_byte deals with that.
    const double r = p[0], g = p[1], b = p[2];
    *y = 0.299 * r + 0.587 * g + 0.114 * b;
    *cb = 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b;
    *cr = 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b;
}

unsigned char to_byte(double v) {
    return static_cast<unsigned char>(std::clamp(v + 0.5, 0.0, 255.0));
}

// The frame the encoder takes: packed RGB as it is for PNG; for JPEG, planar 4:2:0 with each
// chroma sample the mean of its (up to) four pixels.
void fill_frame(const std::vector<unsigned char>& rgb, int width, int height, PictureFormat format,
                AVFrame* frame) {
    if (format == PictureFormat::kPng) {
        // Copied row by row because linesize may be longer than width * 3, as FFmpeg pads rows for
        // alignment.
        for (int y = 0; y < height; ++y)
            std::copy_n(rgb.begin() + static_cast<ptrdiff_t>(y) * width * 3, width * 3,
                        frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0]);
        return;
    }
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2) {
            // With an odd width or height the last block holds two pixels, or one in the corner,
            // hence the division by n and not by 4: a 3 x 3 picture gives 2 x 2 chroma samples.
            double cb_sum = 0, cr_sum = 0;
            int n = 0;
            for (int dy = 0; dy < 2 && y + dy < height; ++dy)
                for (int dx = 0; dx < 2 && x + dx < width; ++dx) {
                    double luma = 0, cb = 0, cr = 0;
                    to_ycbcr(&rgb[(static_cast<size_t>(y + dy) * width + x + dx) * 3], &luma, &cb,
                             &cr);
                    frame->data[0][static_cast<ptrdiff_t>(y + dy) * frame->linesize[0] + x + dx] =
                        to_byte(luma);
                    cb_sum += cb, cr_sum += cr, ++n;
                }
            frame->data[1][static_cast<ptrdiff_t>(y / 2) * frame->linesize[1] + x / 2] =
                to_byte(cb_sum / n);
            frame->data[2][static_cast<ptrdiff_t>(y / 2) * frame->linesize[2] + x / 2] =
                to_byte(cr_sum / n);
        }
}

}  // namespace

bool encode_picture(const ZOL_H264_Sdk& sdk, const std::vector<unsigned char>& rgb, int width,
                    int height, PictureFormat format, std::vector<unsigned char>* file,
                    std::string* error) {
    const bool png = format == PictureFormat::kPng;
    const char* name = png ? "PNG" : "JPEG";
    const AVCodec* codec = sdk.avcodec_find_encoder(png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        *error = std::string("FFmpeg has no ") + name + " encoder";
        return false;
    }
    if (width <= 0 || height <= 0 ||
        rgb.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
        *error = "no picture to encode";
        return false;
    }
    AVCodecContextPtr ctx(sdk.avcodec_alloc_context3(codec), ZOL_AVCodecContextDeleter{&sdk});
    AVFramePtr frame = sdk.MakeFrame();
    AVPacketPtr packet = sdk.MakePacket();
    if (!ctx || !frame || !packet) {
        *error = "out of memory";
        return false;
    }
    const AVPixelFormat pixels = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = pixels;
    ctx->time_base = AVRational{1, 1};
    if (!png) {
        // The JFIF range and a fixed high quality (quantiser 2), whatever the picture.
        ctx->color_range = AVCOL_RANGE_JPEG;
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = 2 * FF_QP2LAMBDA;
    }
    int rc = sdk.avcodec_open2(ctx.get(), codec, nullptr);
    frame->width = width;
    frame->height = height;
    frame->format = pixels;
    // Needs the width, height and format set just above. Each later step runs only if the one
    // before succeeded, so rc keeps the first error for the message.
    if (rc >= 0) rc = sdk.av_frame_get_buffer(frame.get(), 0);
    if (rc >= 0) {
        fill_frame(rgb, width, height, format, frame.get());
        frame->pts = 0;
        frame->quality = ctx->global_quality;
        frame->color_range = ctx->color_range;
        rc = sdk.avcodec_send_frame(ctx.get(), frame.get());
    }
    // The null frame says that no more input comes, so the encoder hands out a packet it might
    // otherwise hold back.
    if (rc >= 0) rc = sdk.avcodec_send_frame(ctx.get(), nullptr);
    if (rc >= 0) rc = sdk.avcodec_receive_packet(ctx.get(), packet.get());
    if (rc < 0) {
        *error = std::string("cannot encode the ") + name + " picture: " + sdk.ErrorText(rc);
        return false;
    }
    // One packet is the whole file.
    file->assign(packet->data, packet->data + packet->size);
    return true;
}

}  // namespace zolp::exporter
