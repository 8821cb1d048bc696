// CPlaySDK: opening a single block file (its read thread is in play_sdk_feed.cpp).
#include <cstring>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/decode/video_format_probe.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/play_sdk.h"

// Opens a block file and fills the state that Play, the read thread and positioning later work
// from: descriptor, header, key-frame index and time span. The probe's result helps choose the
// decoder once the layout has been read. Nothing is played yet, as Play itself seeks to the frame
// data. Returns 1, or 0 on failure.
int CPlaySDK::OpenBlockFile(const char* pszFile, int nChn) {
    if (!StorePath(pszFile)) return 0;
    // The probe decodes the first key frame whatever the video-format setting is.
    int probed = zolp::probe_video_format(pszFile);

    // ReadFeed holds a copy of this descriptor, so Stop must have joined the read thread first.
    if (m_hBlockFile >= 0) zolp::file_close(m_hBlockFile);
    m_hBlockFile = zolp::file_open_read(pszFile);
    if (m_hBlockFile < 0) return 0;
    m_nChannel = nChn;
    m_bBlockFile = true;
    m_nEcrType = zolp::rec::kEcrTypePlayed;

    zolp::block::BlockFileLayout layout;
    std::string error;
    if (!zolp::block::read_layout(m_hBlockFile, &layout, &error)) {
        zolp::debug_printf("CPlaySDK::OpenBlockFile: %s\r\n", error.c_str());
        zolp::file_close(m_hBlockFile);
        // Keeps the next open from closing the same descriptor twice.
        m_hBlockFile = -1;
        m_bBlockFile = false;
        return 0;
    }
    m_blockHeader = layout.header;
    m_blockInfo = layout.info;
    m_pVideoFilter->SetH265(
        zolp::choose_h265(zolp::get_video_format_setting(), probed, m_blockHeader.dwCodingMark));

    // Provisional times from the information block, replaced by the index when it has entries.
    m_firstEntry.nTime = m_blockInfo.StartTime();
    // Duration is in milliseconds, entry times in whole seconds: 90500 adds 90.
    m_lastEntry.nTime = m_blockInfo.StartTime() + m_blockHeader.dwDuration / 1000;
    m_blockIndex = std::move(layout.entries);
    m_nIFrames = static_cast<uint32_t>(m_blockIndex.size());
    // -1 means not yet known; KeyFrameMs works out each offset when first asked and keeps it.
    m_indexMs.assign(m_blockIndex.size(), -1);
    if (!m_blockIndex.empty()) {
        m_firstEntry.nTime = m_blockIndex.front().nTime;
        m_lastEntry.nTime = m_blockIndex.back().nTime;
        zolp::debug_printf(
            "BOOL CPlaySDK::OpenBlockFile(char *pszFile, int nChn) begin:%d, end:%d, gap = %d\n",
            static_cast<int>(m_firstEntry.nTime), static_cast<int>(m_lastEntry.nTime),
            static_cast<int>(m_lastEntry.nTime - m_firstEntry.nTime));
    }
    return 1;
}
