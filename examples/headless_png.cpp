// A host without a window: plays a file into a memory surface, reads the surface after each
// picture and writes the pictures as PNG files with FFmpeg's PNG encoder. The surface takes the
// picture's own size once it is known (ZOLP_GetPictureSize answers once a picture is decoded),
// so the pictures keep their shape; --stretch WxH draws them stretched to W x H instead.
//
//   headless_png [--block] [--stretch WxH] FILE OUTDIR [COUNT]
//
// The play callback runs on the library's video thread; it only counts pictures. The main
// thread reads the surface and encodes, so the library's drawing is never held up.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "ZOLPlaySDK.h"

namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

std::atomic<unsigned long> g_pictures{0};

void on_picture(long, unsigned long, void*) {
    g_pictures.fetch_add(1);
}

// Encodes one top-down BGR picture as a PNG file; false (with a message) on failure.
bool write_png(const std::string& path, const std::vector<unsigned char>& bgr, int width,
               int height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    CodecContextPtr ctx(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        std::fprintf(stderr, "headless_png: no PNG encoder\n");
        return false;
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    char why[AV_ERROR_MAX_STRING_SIZE] = {0};
    int r = avcodec_open2(ctx.get(), codec, nullptr);
    if (r < 0) {
        av_strerror(r, why, sizeof(why));
        std::fprintf(stderr, "headless_png: cannot open the PNG encoder: %s\n", why);
        return false;
    }
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    if ((r = av_frame_get_buffer(frame.get(), 0)) < 0) {
        av_strerror(r, why, sizeof(why));
        std::fprintf(stderr, "headless_png: %s\n", why);
        return false;
    }
    // The surface holds BGR; PNG wants RGB.
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = bgr.data() + static_cast<size_t>(y) * width * 3;
        unsigned char* dst = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    if ((r = avcodec_send_frame(ctx.get(), frame.get())) < 0 ||
        (r = avcodec_receive_packet(ctx.get(), packet.get())) < 0) {
        av_strerror(r, why, sizeof(why));
        std::fprintf(stderr, "headless_png: cannot encode: %s\n", why);
        return false;
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(packet->data, 1, static_cast<size_t>(packet->size),
                                            out) == static_cast<size_t>(packet->size);
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "headless_png: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool block = false;
    int stretch_width = 0, stretch_height = 0;
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        if (std::strcmp(argv[first], "--block") == 0) {
            block = true;
        } else if (std::strcmp(argv[first], "--stretch") == 0 && first + 1 < argc &&
                   std::sscanf(argv[first + 1], "%dx%d", &stretch_width, &stretch_height) == 2 &&
                   stretch_width > 0 && stretch_height > 0) {
            ++first;
        } else {
            first = argc;  // a usage error
        }
    }
    if (argc - first < 2 || argc - first > 3) {
        std::fprintf(stderr, "usage: headless_png [--block] [--stretch WxH] FILE OUTDIR [COUNT]\n");
        return 2;
    }
    const char* file = argv[first];
    std::string outdir = argv[first + 1];
    long count = argc - first == 3 ? std::atol(argv[first + 2]) : 10;

    // The folder of the pictures is made when it does not exist.
    std::error_code made;
    std::filesystem::create_directories(outdir, made);
    if (made) {
        std::fprintf(stderr, "headless_png: cannot make the folder %s: %s\n", outdir.c_str(),
                     made.message().c_str());
        return 1;
    }
    long handle = 0;
    if (block)
        ZOLP_OpenBlockFile(file, handle, 0, on_picture, nullptr);
    else
        handle = ZOLP_OpenFile(file, on_picture, nullptr);
    if (handle == 0) {
        std::fprintf(stderr, "headless_png: cannot open %s\n", file);
        return 1;
    }
    // Stretched: the size asked for. Else the picture's: a recording tells it from its head, a
    // block file once its first picture is decoded (the surface is then resized, and the
    // pictures are written from the first drawn at that size).
    int width = stretch_width, height = stretch_height;
    if (width == 0) {
        width = static_cast<int>(ZOLP_GetWidth(handle));
        height = static_cast<int>(ZOLP_GetHeight(handle));
    }
    bool sized = width > 0 && height > 0;
    if (!sized) width = height = 16;
    // Without decoder libraries a player plays, but shows nothing: say so instead.
    char where[256];
    if (ZOLP_GetDecoderSource(where, sizeof(where)) == 0) {
        std::fprintf(stderr, "headless_png: no decoder libraries (see ZOLP_DECODER_DIR)\n");
        ZOLP_CloseFile(handle);
        return 1;
    }
    std::printf("decoding with FFmpeg from %s\n", where[0] != '\0' ? where : "the system");
    HWND surface = ZOLP_CreateMemorySurface(width, height);
    if (surface == nullptr || ZOLP_Play(handle, surface) == 0) {
        std::fprintf(stderr, "headless_png: cannot play %s\n", file);
        ZOLP_CloseFile(handle);
        if (surface != nullptr) ZOLP_DestroyMemorySurface(surface);
        return 1;
    }

    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    unsigned long seen = 0, resized_at = 0;
    long written = 0;
    bool ok = true;
    auto last = std::chrono::steady_clock::now();
    while (ok && written < count) {
        unsigned long now_seen = g_pictures.load();
        if (now_seen == seen) {
            // No new picture for three seconds: the file has ended.
            if (std::chrono::steady_clock::now() - last > std::chrono::seconds(3)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        seen = now_seen;
        last = std::chrono::steady_clock::now();
        int pw = 0, ph = 0;
        if (!sized && ZOLP_GetPictureSize(handle, &pw, &ph) == 1) {
            sized = true;
            width = pw;
            height = ph;
            ZOLP_ResizeMemorySurface(surface, width, height);
            pixels.resize(static_cast<size_t>(width) * height * 3);
            resized_at = now_seen;
        }
        // The pictures from the second after a resize on (one may have been drawing meanwhile).
        if (!sized || (resized_at != 0 && now_seen < resized_at + 2)) continue;
        int w = 0, h = 0;
        int n =
            ZOLP_ReadMemorySurface(surface, pixels.data(), static_cast<int>(pixels.size()), &w, &h);
        if (n != static_cast<int>(pixels.size())) break;
        char name[32];
        std::snprintf(name, sizeof(name), "/frame-%04ld.png", written + 1);
        ok = write_png(outdir + name, pixels, w, h);
        if (ok) ++written;
    }
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    std::printf("%ld PNG files written to %s\n", written, outdir.c_str());
    return ok && written > 0 ? 0 : 1;
}
