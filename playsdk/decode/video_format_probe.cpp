#include "playsdk/decode/video_format_probe.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/decode/zol_h264_sdk.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/source/block_file_source.h"

namespace zolp {

namespace {

std::atomic<int> g_nVideoFormat{0};

// Closes the probe's file on every way out.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd != kInvalidFile) file_close(fd);
    }
};

// The data of the first key frame (type 0) from the frame data on, with the decoder's zeroed
// padding behind it; empty when there is none. A header whose data length runs past the end of
// the frame data or past kProbeMaxFrameBytes is damage: the search goes on one byte after it.
std::vector<uint8_t> read_first_key_frame(int fd, const TBlockFileHeader& head,
                                          const block::ScanCancel& cancelled) {
    source::BlockSourceSettings settings;
    settings.damage = source::BlockDamage::kSkipsHeader;
    settings.max_data = kProbeMaxFrameBytes;
    settings.read_data = false;
    settings.cancelled = cancelled;
    source::BlockFileSource frames(fd, head, TBlockFileInfo{}, nullptr, settings);
    source::SourceUnit unit;
    while (!(cancelled && cancelled()) && frames.NextUnit(&unit) == source::Next::kUnit) {
        if (unit.frame.nFrameType != block::kFrameTypeKey) continue;
        const uint32_t len = unit.frame.nDataLen;
        // The length is bounded above, so this allocation is too.
        std::vector<uint8_t> frame(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        if (len == 0 || !frames.ReadPayload(unit, frame.data())) return {};
        return frame;
    }
    return {};
}

// 1 when the bytes give a picture with the decoder behind `context`, 0 when they are accepted
// without one, negative on a decoding error. The decoder is drained: one key frame is all it gets.
int decodes_picture(const ZOL_H264_Sdk& sdk, AVCodecContext* context,
                    const std::vector<uint8_t>& frame) {
    AVFramePtr picture = sdk.MakeFrame();
    if (!picture) return AVERROR(ENOMEM);
    int size = static_cast<int>(frame.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    return sdk.DecodeVideo(context, frame.data(), size, picture.get(), true);
}

}  // namespace

int get_video_format_setting() {
    return g_nVideoFormat.load(std::memory_order_relaxed);
}

void set_video_format_setting(int format) {
    g_nVideoFormat.store(format, std::memory_order_relaxed);
}

bool choose_h265(int setting, int probe_result, uint32_t coding_mark) {
    if (setting == kVideoFormatH264) return false;
    if (setting == kVideoFormatH265) return true;
    if (probe_result == kVideoFormatH265) return true;
    if (probe_result == kVideoFormatH264) return false;
    return coding_mark == block::kCodingMarkH265;
}

namespace {

int probe_with(const char* path, const char* decoder_dir, const block::ScanCancel& cancelled) {
    if (path == nullptr) return kVideoFormatUnknown;

    // One table per decoder, as every decoder owner keeps its own. Without a directory they
    // load as the players' do, with the fall-back to the system's libraries.
    ZOL_H264_Sdk h264_sdk;
    ZOL_H264_Sdk h265_sdk;
    auto load = [decoder_dir](ZOL_H264_Sdk& sdk) {
        return decoder_dir != nullptr ? sdk.LoadDecoder(decoder_dir) : sdk.LoadDefaultDecoder();
    };
    if (!load(h264_sdk) || !load(h265_sdk)) return kVideoFormatUnknown;
    // Declared after the tables, so the decoders are freed before the libraries go.
    std::string error;
    AVCodecContextPtr h264 = h264_sdk.OpenDecoder(AV_CODEC_ID_H264, &error);
    AVCodecContextPtr h265 = h264 ? h265_sdk.OpenDecoder(AV_CODEC_ID_HEVC, &error) : nullptr;
    if (!h264 || !h265) {
        debug_printf("probe_video_format: %s\r\n", error.c_str());
        return kVideoFormatUnknown;
    }
    // Each decoder is expected to refuse the other coding: its complaints about that are not
    // errors of the host program, so they go to FFmpeg's debug level (these contexts only).
    h264->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;
    h265->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;

    FileCloser file{file_open_read(path)};
    if (file.fd == kInvalidFile) return kVideoFormatUnknown;
    block::BlockFileLayout layout;
    if (!block::read_head(file.fd, &layout)) return kVideoFormatUnknown;

    std::vector<uint8_t> key = read_first_key_frame(file.fd, layout.header, cancelled);
    if (key.empty()) return kVideoFormatUnknown;

    // An H.265 decoder refuses H.264 data outright; that is "no picture", not the end.
    if (decodes_picture(h265_sdk, h265.get(), key) == 1) return kVideoFormatH265;
    if (decodes_picture(h264_sdk, h264.get(), key) == 1) return kVideoFormatH264;
    return kVideoFormatUnknown;
}

}  // namespace

int probe_video_format_in(const char* path, const char* decoder_dir) {
    if (decoder_dir == nullptr) return kVideoFormatUnknown;
    return probe_with(path, decoder_dir, block::ScanCancel());
}

int probe_video_format(const char* path) {
    return probe_video_format(path, block::ScanCancel());
}

int probe_video_format(const char* path, const block::ScanCancel& cancelled) {
    debug_output("ZOLP_GetVideoFormat()\r\n");
    return probe_with(path, nullptr, cancelled);
}

}  // namespace zolp
