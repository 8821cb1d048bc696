// Which video coding a block file holds, and which decoder a block-file open chooses.
//
// The probe decodes the file's first key frame, first with an H.265 decoder and, if that gives
// no picture, with an H.264 one. Every block-file open probes, then chooses the coding from the
// module-wide video-format setting, the probe result and the file's coding mark.
// All functions may be called from any thread; a probe shares nothing with other calls.
#pragma once

#include <cstdint>

#include "playsdk/formats/block_format.h"

namespace zolp {

constexpr int kVideoFormatH264 = 1;
constexpr int kVideoFormatH265 = 2;
constexpr int kVideoFormatUnknown = -1;

// Largest block frame the probe reads; a header announcing more is taken as damage.
constexpr uint32_t kProbeMaxFrameBytes = 16u * 1024u * 1024u;

// The module-wide setting: 1 forces H.264, 2 forces H.265, anything else lets each open decide
// from the file. 0 when the module is loaded. Written and read without a lock: an open that
// races with a change gets either value.
int get_video_format_setting();
void set_video_format_setting(int format);

// 2 when the first key frame decodes as H.265, 1 when it decodes as H.264, -1 otherwise (no
// decoder libraries in `decoder_dir`, a file that cannot be read, no key frame, no picture).
int probe_video_format_in(const char* path, const char* decoder_dir);

// The probe with the decoders the players load (ZOL_H264_Sdk::LoadDefaultDecoder). Writes
// "ZOLP_GetVideoFormat()\r\n" first: opens call it in place of the exported function.
int probe_video_format(const char* path);
// The same for a player that may be told to stop meanwhile: `cancelled` is asked while the
// search for the first key frame crosses damage, and true ends the probe with -1.
int probe_video_format(const char* path, const block::ScanCancel& cancelled);

// The coding a block-file open uses: setting 1 gives H.264 and 2 H.265; otherwise probe result
// 2 gives H.265, 1 H.264, and failing both the coding mark 5 gives H.265. True for H.265.
bool choose_h265(int setting, int probe_result, uint32_t coding_mark);

}  // namespace zolp
