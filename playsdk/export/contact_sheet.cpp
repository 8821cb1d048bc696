#include "playsdk/export/contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/bitmap_font.h"
#include "platform/debug_output.h"
#include "platform/output_file.h"
#include "playsdk/decode/zol_h264_sdk.h"
#include "playsdk/export/mp4_export.h"

namespace zolp::exporter {

namespace {

constexpr int kGap = 6;                        // pixels between cells and around the grid
constexpr int kLabelHeight = kFontHeight + 6;  // the time under each thumbnail
constexpr unsigned char kBackground = 32;
constexpr unsigned char kLabelInk = 230;

struct Thumbnail {
    std::vector<unsigned char> rgb;  // m_nThumbWidth x m_nThumbHeight, packed RGB
    std::string label;
};

// The size of a w x h picture fitted to a box, its shape kept (two pixels at least each way).
void fit_to_box(int w, int h, int box_w, int box_h, int* out_w, int* out_h) {
    int64_t fw = box_w, fh = static_cast<int64_t>(box_w) * h / w;
    if (fh > box_h) fh = box_h, fw = static_cast<int64_t>(box_h) * w / h;
    *out_w = static_cast<int>(std::clamp<int64_t>(fw, 2, box_w));
    *out_h = static_cast<int>(std::clamp<int64_t>(fh, 2, box_h));
}

std::string local_label(int64_t time_us) {
    const time_t t = static_cast<time_t>(time_us / 1000000);
    struct tm f {};
    localtime_r(&t, &f);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &f);
    return text;
}

class SheetMaker {
public:
    // The sheet is written into `out`, which its caller commits.
    SheetMaker(const SheetOptions& options, zolp::OutputFile* out)
        : m_options(options), m_pOut(out) {}
    ~SheetMaker() {
        if (m_pScaler != nullptr && m_sdk.sws_freeContext != nullptr)
            m_sdk.sws_freeContext(m_pScaler);
    }

    int Run(const std::vector<ExportInput>& inputs, const std::string& output, std::string* error) {
        if (!m_sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport)) {
            *error = "the FFmpeg libraries do not load";
            return -1;
        }
        CExportFrameReader reader(inputs);
        ExportUnit unit;
        int64_t next_us = INT64_MIN;
        const int64_t step_us = static_cast<int64_t>(m_options.every_seconds) * 1000000;
        // Every cell is a box with its label: the pixel budget bounds how many there are.
        const int64_t cell_pixels = static_cast<int64_t>(m_options.thumb_width + kGap) *
                                    (m_options.thumb_height + kLabelHeight + kGap);
        const size_t most = static_cast<size_t>(
            std::clamp<int64_t>(kMaxSheetPixels / cell_pixels, 1, kMaxSheetThumbnails));
        while (reader.Next(&unit) && m_thumbs.size() < most) {
            if (!unit.video || !unit.key || unit.time_us < next_us) continue;
            if (!Decode(unit)) continue;  // an undecodable key frame: the next one stands in
            next_us = (next_us == INT64_MIN ? unit.time_us : next_us) + step_us;
            while (next_us <= unit.time_us) next_us += step_us;
        }
        if (m_thumbs.empty()) {
            *error = "no key frame decodes";
            return -1;
        }
        if (!WritePng(output, error)) return -1;
        return static_cast<int>(m_thumbs.size());
    }

private:
    bool OpenDecoder(VideoCoding coding) {
        if (m_pDecoder && coding == m_coding) return true;
        m_pDecoder =
            m_sdk.OpenDecoder(coding == VideoCoding::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        m_coding = coding;
        return static_cast<bool>(m_pDecoder);
    }

    bool Decode(const ExportUnit& unit) {
        if (!OpenDecoder(unit.coding)) return false;
        m_packet.assign(unit.data, unit.data + unit.size);
        m_packet.resize(unit.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        AVFramePtr frame = m_sdk.MakeFrame();
        if (!frame) return false;
        const int rc = m_sdk.DecodeVideo(m_pDecoder.get(), m_packet.data(),
                                         static_cast<int>(unit.size), frame.get(), true);
        m_sdk.avcodec_flush_buffers(m_pDecoder.get());
        if (rc != 1 || frame->width <= 0 || frame->height <= 0) return false;
        // The first picture sets the thumbnails' size; later ones of another size are fitted to it.
        if (m_nThumbHeight == 0)
            fit_to_box(frame->width, frame->height, m_options.thumb_width, m_options.thumb_height,
                       &m_nThumbWidth, &m_nThumbHeight);
        Thumbnail thumb;
        thumb.rgb.resize(static_cast<size_t>(m_nThumbWidth) * m_nThumbHeight * 3);
        m_pScaler = m_sdk.sws_getCachedContext(m_pScaler, frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format),
                                               m_nThumbWidth, m_nThumbHeight, AV_PIX_FMT_RGB24,
                                               SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m_pScaler == nullptr) return false;
        uint8_t* dst[4] = {thumb.rgb.data(), nullptr, nullptr, nullptr};
        int stride[4] = {m_nThumbWidth * 3, 0, 0, 0};
        if (m_sdk.sws_scale(m_pScaler, frame->data, frame->linesize, 0, frame->height, dst,
                            stride) <= 0)
            return false;
        thumb.label = local_label(unit.time_us);
        m_thumbs.push_back(std::move(thumb));
        return true;
    }

    bool WritePng(const std::string& output, std::string* error) {
        const int n = static_cast<int>(m_thumbs.size());
        const int columns = std::clamp(m_options.columns, 1, n);
        const int rows = (n + columns - 1) / columns;
        const int cell_w = m_options.thumb_width, cell_h = m_nThumbHeight + kLabelHeight;
        const int width = kGap + columns * (cell_w + kGap);
        const int height = kGap + rows * (cell_h + kGap);
        std::vector<unsigned char> canvas(static_cast<size_t>(width) * height * 3, kBackground);
        std::vector<unsigned char> ink(static_cast<size_t>(cell_w) * kLabelHeight);
        for (int i = 0; i < n; ++i) {
            const int x0 = kGap + (i % columns) * (cell_w + kGap);
            const int y0 = kGap + (i / columns) * (cell_h + kGap);
            const int thumb_x = x0 + (cell_w - m_nThumbWidth) / 2;  // centred in its cell
            const Thumbnail& t = m_thumbs[static_cast<size_t>(i)];
            for (int y = 0; y < m_nThumbHeight; ++y)
                std::copy_n(
                    t.rgb.begin() + static_cast<ptrdiff_t>(y) * m_nThumbWidth * 3,
                    m_nThumbWidth * 3,
                    canvas.begin() + (static_cast<ptrdiff_t>(y0 + y) * width + thumb_x) * 3);
            // The label is drawn as an ink mask, then put on all three colours.
            std::fill(ink.begin(), ink.end(), 0);
            draw_text(ink.data(), cell_w, cell_w, kLabelHeight, 2, 3, 1, t.label, 1);
            for (int y = 0; y < kLabelHeight; ++y)
                for (int x = 0; x < cell_w; ++x)
                    if (ink[static_cast<size_t>(y) * cell_w + x] != 0) {
                        unsigned char* px =
                            &canvas[(static_cast<size_t>(y0 + m_nThumbHeight + y) * width + x0 +
                                     x) *
                                    3];
                        px[0] = px[1] = px[2] = kLabelInk;
                    }
        }
        return EncodePng(canvas, width, height, output, error);
    }

    bool EncodePng(const std::vector<unsigned char>& rgb, int width, int height,
                   const std::string& output, std::string* error) {
        const AVCodec* png = m_sdk.avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (png == nullptr) {
            *error = "FFmpeg has no PNG encoder";
            return false;
        }
        AVCodecContextPtr ctx(m_sdk.avcodec_alloc_context3(png), ZOL_AVCodecContextDeleter{&m_sdk});
        AVFramePtr frame = m_sdk.MakeFrame();
        AVPacketPtr packet = m_sdk.MakePacket();
        if (!ctx || !frame || !packet) {
            *error = "out of memory";
            return false;
        }
        ctx->width = width;
        ctx->height = height;
        ctx->pix_fmt = AV_PIX_FMT_RGB24;
        ctx->time_base = AVRational{1, 1};
        int rc = m_sdk.avcodec_open2(ctx.get(), png, nullptr);
        frame->width = width;
        frame->height = height;
        frame->format = AV_PIX_FMT_RGB24;
        if (rc >= 0) rc = m_sdk.av_frame_get_buffer(frame.get(), 0);
        if (rc >= 0) {
            for (int y = 0; y < height; ++y)
                std::copy_n(rgb.begin() + static_cast<ptrdiff_t>(y) * width * 3, width * 3,
                            frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0]);
            frame->pts = 0;
            rc = m_sdk.avcodec_send_frame(ctx.get(), frame.get());
        }
        if (rc >= 0) rc = m_sdk.avcodec_send_frame(ctx.get(), nullptr);
        if (rc >= 0) rc = m_sdk.avcodec_receive_packet(ctx.get(), packet.get());
        if (rc < 0) {
            *error = "cannot encode the PNG picture: " + m_sdk.ErrorText(rc);
            return false;
        }
        // A PNG packet is the whole file.
        if (!m_pOut->Write(packet->data, static_cast<size_t>(packet->size))) {
            *error = "cannot write " + output;
            return false;
        }
        return true;
    }

    SheetOptions m_options;
    zolp::OutputFile* m_pOut;
    ZOL_H264_Sdk m_sdk;
    AVCodecContextPtr m_pDecoder{nullptr, ZOL_AVCodecContextDeleter{&m_sdk}};
    VideoCoding m_coding = VideoCoding::kH264;
    SwsContext* m_pScaler = nullptr;  // freed through m_sdk before the table goes
    std::vector<unsigned char> m_packet;
    std::vector<Thumbnail> m_thumbs;
    int m_nThumbWidth = 0;
    int m_nThumbHeight = 0;
};

}  // namespace

int export_contact_sheet(const std::vector<ExportInput>& inputs, const std::string& output,
                         const SheetOptions& options, std::string* error,
                         const std::vector<std::string>& also_inputs) {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    int result = -1;
    if (inputs.empty() || output.empty() || options.every_seconds <= 0 || options.columns <= 0 ||
        options.thumb_width < 16 || options.thumb_width > 1920 || options.thumb_height < 16 ||
        options.thumb_height > 1920) {
        *error = "nothing to draw";
    } else {
        // Refused before anything is read; the sheet replaces the output only when whole.
        zolp::OutputFile out;
        if (out.Open(output, input_paths(inputs, also_inputs), error)) {
            SheetMaker maker(options, &out);
            result = maker.Run(inputs, output, error);
            if (result >= 0 && !out.Commit(error)) result = -1;
        }
    }
    if (result < 0)
        zolp::debug_printf("export: sheet %s not written: %s\r\n", output.c_str(), error->c_str());
    return result;
}

}  // namespace zolp::exporter
