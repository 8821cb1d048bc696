// CPlaySDK::ClipFile: cuts the stretch between two key frames of the open block file into a new
// block file with the clip writer. The source is read through a descriptor of its own, so
// playback of the open file goes on meanwhile.
#include <cstddef>
#include <cstdint>

#include "ZOLPlaySDK.h"
#include "platform/file_io.h"
#include "playsdk/export/clip_export.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/play_sdk.h"

int CPlaySDK::ClipFile(const char* pszOutput, const COleDateTime* begin, const COleDateTime* end) {
    uint32_t start_time = 0, end_time = 0;
    if (pszOutput == nullptr || !zolp::clip::local_to_utc(begin, &start_time) ||
        !zolp::clip::local_to_utc(end, &end_time))
        return 0;
    start_time = zolp::block::utc_to_block_time(start_time);
    end_time = zolp::block::utc_to_block_time(end_time);
    // A start after the end has no stretch to cut.
    if (start_time > end_time) return 0;
    const int64_t first = zolp::clip::find_entry(m_blockIndex, start_time);
    const int64_t last = zolp::clip::find_entry(m_blockIndex, end_time);
    if (first < 0 || last < 0 || first == last) return 0;

    int src = zolp::file_open_read(m_szPath);
    if (src < 0) return 0;
    int written = zolp::clip::write_block_clip(
        src, m_blockIndex, static_cast<size_t>(first), static_cast<size_t>(last), start_time,
        (end_time - start_time) * 1000, pszOutput, {m_szPath}, true);
    zolp::file_close(src);
    return written;
}
