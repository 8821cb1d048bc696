/*
 * Draws a grid of small dated pictures from the key frames of a list of inputs. The entry function
 * checks the options and opens the output, then one SheetMaker does the work: it pulls units from
 * an ExportFrameReader, decodes the key frames that fall due and scales each one to RGB at once.
 * Only the scaled pictures stay in memory until the walk ends. They are then laid out on one
 * canvas, encoded and written to the output, which is committed only after all of that has
 * succeeded.
 */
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
    std::vector<unsigned char> rgb;  // thumb_width_ x thumb_height_, packed RGB
    std::string label;
};

// The size of a w x h picture fitted to a box, its shape kept (two pixels at least each way).
void fit_to_box(int w, int h, int box_w, int box_h, int* out_w, int* out_h) {
    // The width is filled first and the height follows; only a height past the box turns this
    // round. In a 192 x 192 box, 1920 x 1080 gives 192 x 108, while 1080 x 1920 would give a
    // height of 341 and so becomes 108 x 192.
    int64_t fw = box_w, fh = static_cast<int64_t>(box_w) * h / w;
    if (fh > box_h) fh = box_h, fw = static_cast<int64_t>(box_h) * w / h;
    *out_w = static_cast<int>(std::clamp<int64_t>(fw, 2, box_w));
    *out_h = static_cast<int>(std::clamp<int64_t>(fh, 2, box_h));
}

// The label is in the time zone of the process and drops the fraction of a second; its 19
// characters fit the buffer.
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
    SheetMaker(const SheetOptions& options, zolp::OutputFile* out) : options_(options), out_(out) {}
    // The function pointer is tested too, because the table stays unfilled when the libraries do
    // not load.
    ~SheetMaker() {
        if (scaler_ != nullptr && sdk_.sws_freeContext != nullptr) sdk_.sws_freeContext(scaler_);
    }

    // Returns the number of thumbnails drawn, or -1 with `error` set. The output is written here
    // but not committed.
    int Run(const std::vector<ExportInput>& inputs, const std::string& output, std::string* error) {
        if (!sdk_.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport)) {
            *error = "the FFmpeg libraries do not load";
            return -1;
        }
        ExportFrameReader reader(inputs);
        ExportUnit unit;
        // The lowest value makes the first key frame due whatever its time.
        int64_t next_us = INT64_MIN;
        const int64_t step_us = static_cast<int64_t>(options_.every_seconds) * 1000000;
        // Every cell is a box with its label: the pixel budget bounds how many there are.
        const int64_t cell_pixels = static_cast<int64_t>(options_.thumb_width + kGap) *
                                    (options_.thumb_height + kLabelHeight + kGap);
        // Boxes of 1920 x 1920 leave room for fewer than 14 thumbnails. The lower bound of 1 keeps
        // the walk from ending before it has drawn anything.
        const size_t most = static_cast<size_t>(
            std::clamp<int64_t>(kMaxSheetPixels / cell_pixels, 1, kMaxSheetThumbnails));
        while (reader.Next(&unit) && thumbs_.size() < most) {
            // Frames that are not due are dropped before decoding, so the cost follows the
            // thumbnails and not the length of the footage.
            if (!unit.video || !unit.key || unit.time_us < next_us) continue;
            if (!Decode(unit)) continue;  // an undecodable key frame: the next one stands in
            // The due times stay on a grid set by the first thumbnail, so late key frames add no
            // drift. With a step of 60 s and a first frame at 5 s, the next is due at 65 s; if a
            // frame at 67 s is taken, 125 s follows, and after one at 200 s the loop moves on to
            // 245 s.
            next_us = (next_us == INT64_MIN ? unit.time_us : next_us) + step_us;
            while (next_us <= unit.time_us) next_us += step_us;
        }
        if (thumbs_.empty()) {
            *error = "no key frame decodes";
            return -1;
        }
        if (!WriteSheet(output, error)) return -1;
        return static_cast<int>(thumbs_.size());
    }

private:
    // Keeps the decoder while the coding stays the same and replaces it when an input uses the
    // other one. A failed open leaves it null, so the next key frame tries again.
    bool OpenDecoder(VideoCoding coding) {
        if (decoder_ && coding == coding_) return true;
        decoder_ =
            sdk_.OpenDecoder(coding == VideoCoding::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        coding_ = coding;
        return static_cast<bool>(decoder_);
    }

    bool Decode(const ExportUnit& unit) {
        if (!OpenDecoder(unit.coding)) return false;
        // FFmpeg may read past the end of its input, so the unit is copied into a buffer with
        // zeroed padding. Assigning first cuts the vector to the unit's size, which makes the
        // padding fresh zeros even after a longer unit.
        packet_.assign(unit.data, unit.data + unit.size);
        packet_.resize(unit.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        AVFramePtr frame = sdk_.MakeFrame();
        if (!frame) return false;
        const int rc = sdk_.DecodeVideo(decoder_.get(), packet_.data(), static_cast<int>(unit.size),
                                        frame.get(), true);
        // Each key frame is decoded on its own. The flush comes before the result is checked, so a
        // failed unit leaves no state behind for the next one either.
        sdk_.avcodec_flush_buffers(decoder_.get());
        if (rc != 1 || frame->width <= 0 || frame->height <= 0) return false;
        // The first picture sets the thumbnails' size; later ones of another size are fitted to it.
        if (thumb_height_ == 0)
            fit_to_box(frame->width, frame->height, options_.thumb_width, options_.thumb_height,
                       &thumb_width_, &thumb_height_);
        Thumbnail thumb;
        thumb.rgb.resize(static_cast<size_t>(thumb_width_) * thumb_height_ * 3);
        // The context is reused while size and pixel format stay the same; otherwise the call
        // frees it and makes another. Its result must therefore replace scaler_ even when null, or
        // the destructor would free the old one again.
        scaler_ = sdk_.sws_getCachedContext(
            scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            thumb_width_, thumb_height_, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) return false;
        uint8_t* dst[4] = {thumb.rgb.data(), nullptr, nullptr, nullptr};
        // Rows are packed without padding, which WriteSheet relies on when it copies them.
        int stride[4] = {thumb_width_ * 3, 0, 0, 0};
        if (sdk_.sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, dst, stride) <=
            0)
            return false;
        thumb.label = local_label(unit.time_us);
        // Added only once every step has succeeded, so thumbs_ holds no half-made picture.
        thumbs_.push_back(std::move(thumb));
        return true;
    }

    // Needs at least one thumbnail, as the column clamp has no valid range for none; Run makes
    // sure of that.
    bool WriteSheet(const std::string& output, std::string* error) {
        const int n = static_cast<int>(thumbs_.size());
        const int columns = std::clamp(options_.columns, 1, n);
        // Rounds up: 7 thumbnails in 6 columns take (7 + 5) / 6 = 2 rows.
        const int rows = (n + columns - 1) / columns;
        // A cell is as wide as the box but only as high as the thumbnails really are, so wide
        // pictures leave no empty band above their labels.
        const int cell_w = options_.thumb_width, cell_h = thumb_height_ + kLabelHeight;
        const int width = kGap + columns * (cell_w + kGap);
        const int height = kGap + rows * (cell_h + kGap);
        std::vector<unsigned char> canvas(static_cast<size_t>(width) * height * 3, kBackground);
        std::vector<unsigned char> ink(static_cast<size_t>(cell_w) * kLabelHeight);
        for (int i = 0; i < n; ++i) {
            // With 6 columns and 192-pixel boxes, thumbnail 7 is in column 1 of row 1, so x0 is 6
            // + 198 = 204.
            const int x0 = kGap + (i % columns) * (cell_w + kGap);
            const int y0 = kGap + (i / columns) * (cell_h + kGap);
            const int thumb_x = x0 + (cell_w - thumb_width_) / 2;  // centred in its cell
            const Thumbnail& t = thumbs_[static_cast<size_t>(i)];
            for (int y = 0; y < thumb_height_; ++y)
                std::copy_n(
                    t.rgb.begin() + static_cast<ptrdiff_t>(y) * thumb_width_ * 3, thumb_width_ * 3,
                    canvas.begin() + (static_cast<ptrdiff_t>(y0 + y) * width + thumb_x) * 3);
            // The label is drawn as an ink mask, then put on all three colours.
            std::fill(ink.begin(), ink.end(), 0);
            draw_text(ink.data(), cell_w, cell_w, kLabelHeight, 2, 3, 1, t.label, 1);
            for (int y = 0; y < kLabelHeight; ++y)
                for (int x = 0; x < cell_w; ++x)
                    if (ink[static_cast<size_t>(y) * cell_w + x] != 0) {
                        unsigned char* px =
                            &canvas[(static_cast<size_t>(y0 + thumb_height_ + y) * width + x0 + x) *
                                    3];
                        px[0] = px[1] = px[2] = kLabelInk;
                    }
        }
        return EncodePicture(canvas, width, height, output, error);
    }

    // The picture is encoded whole in memory first, so an encoder failure writes nothing to the
    // output.
    bool EncodePicture(const std::vector<unsigned char>& rgb, int width, int height,
                       const std::string& output, std::string* error) {
        std::vector<unsigned char> file;
        if (!encode_picture(sdk_, rgb, width, height, options_.format, &file, error)) return false;
        if (!out_->Write(file.data(), file.size())) {
            *error = "cannot write " + output;
            return false;
        }
        return true;
    }

    SheetOptions options_;
    zolp::OutputFile* out_;
    ZOL_H264_Sdk sdk_;
    // Declared after sdk_ so that it is destroyed first: its deleter works through that table.
    AVCodecContextPtr decoder_{nullptr, ZOL_AVCodecContextDeleter{&sdk_}};
    VideoCoding coding_ = VideoCoding::kH264;
    SwsContext* scaler_ = nullptr;  // freed through sdk_ before the table goes
    std::vector<unsigned char> packet_;
    std::vector<Thumbnail> thumbs_;
    // Both sizes are set once, by the first decoded picture; a height of 0 means there has been
    // none yet.
    int thumb_width_ = 0;
    int thumb_height_ = 0;
};

}  // namespace

int export_contact_sheet(const std::vector<ExportInput>& inputs, const std::string& output,
                         const SheetOptions& options, std::string* error,
                         const std::vector<std::string>& also_inputs) {
    // Callers may pass no error string, but the steps below and the trace line need one to write
    // to.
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
            // A failed commit turns the thumbnail count into a failure, so a count is returned
            // only for a sheet that is in place.
            if (result >= 0 && !out.Commit(error)) result = -1;
        }
    }
    if (result < 0)
        zolp::debug_printf("export: sheet %s not written: %s\r\n", output.c_str(), error->c_str());
    return result;
}

}  // namespace zolp::exporter
