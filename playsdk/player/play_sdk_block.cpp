// CPlaySDK: opening a single block file and its read-and-feed loop.
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/decode/video_format_probe.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/block_frame_convert.h"
#include "playsdk/player/play_sdk.h"
#include "playsdk/support/event_hub.h"

int CPlaySDK::OpenBlockFile(const char* pszFile, int nChn) {
    if (!StorePath(pszFile)) return 0;
    // The probe decodes the first key frame whatever the video-format setting is.
    int probed = zolp::probe_video_format(pszFile);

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
    m_lastEntry.nTime = m_blockInfo.StartTime() + m_blockHeader.dwDuration / 1000;
    m_blockIndex = std::move(layout.entries);
    m_nIFrames = static_cast<uint32_t>(m_blockIndex.size());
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

void CPlaySDK::BlockFileLoop() {
    const int fd = m_hBlockFile;
    if (fd < 0) return;
    // The layout the open read: the head, the information block, and from them where the
    // frames begin and end. Play has put the file position at the first frame.
    const int64_t limit = zolp::block::frame_data_limit(m_blockHeader, zolp::file_size(fd));

    // The end is handed on once per position: nothing follows it until a reposition.
    bool end_sent = false;
    uint32_t end_serial = 0;
    bool damage_reported = false;

    zolp::block::BlockFrameConverter converter(m_blockHeader, m_blockInfo);
    std::vector<unsigned char> buffer(kFrameBufferSize, 0);
    while (m_bPlaying.load() != 0) {
        // Taken before the look at the file: a reposition or a stop after it ends the wait.
        const uint64_t mark = m_readWake.mark();
        ++m_nReadPasses;
        CSWSingleLock lock(&m_csRead, FALSE);
        if (!lock.Lock(INFINITE)) break;
        // What is read now belongs to the position of now: positioning empties the queues
        // under the read lock.
        const uint32_t serial = m_pVideoFilter->Serial();
        // From where the last frame ended, or where positioning moved the file; damage is
        // stepped over up to the end of the frame data.
        TBlockFrameHeader frame;
        const int64_t pos = zolp::file_seek(fd, 0, 1);
        int64_t at = -1;
        // A frame that cannot fit the buffer beside its header, or that lies past the end of
        // the frame data, is damage: it ends the frames as a short read does.
        const zolp::block::FrameFind found = zolp::block::next_block_frame(
            fd, pos, limit, kFrameBufferSize - zolp::rec::kFrameHeadSize, &frame, &at);
        const int64_t data = at + zolp::block::kFrameHeaderSize;
        if (found != zolp::block::FrameFind::kFrame) {
            // The end. The file stays open and the loop sleeps until a reposition or a stop;
            // parked at the limit, a pass woken for nothing finds the end at once. The end is
            // handed on with the serial read under the read lock, so the video loop drops it
            // when a reposition came meanwhile.
            // A frame header found, but a frame that does not fit: damage, reported once.
            const bool damaged = found == zolp::block::FrameFind::kDamage;
            const bool report_damage = damaged && !damage_reported;
            damage_reported = damage_reported || damaged;
            zolp::file_seek(fd, limit, 0);
            if (!end_sent || end_serial != serial) m_pVideoFilter->PushEnd(serial);
            end_sent = true;
            end_serial = serial;
            m_bAtEnd = true;
            lock.Unlock();
            if (report_damage)
                zolp::events::Emit(m_pVideoFilter->GetHandle(), ZOLP_EVENT_ERROR, -5,
                                   "a damaged frame ends the file: playing ends there");
            m_readWake.wait(mark);
            continue;
        }
        end_sent = false;
        damage_reported = false;
        m_bAtEnd = false;
        m_nBlockDataPos =
            static_cast<uint32_t>(data + frame.nDataLen - m_blockHeader.dwFrameDataOffset);
        tag_FRAMEHEAD unit_head = converter.Convert(frame, frame.nTime);
        // Picture times follow each frame's own stamp.
        if (frame.nFrameType < zolp::block::kFrameTypeAudio)
            converter.TimeByPicture(BlockPictureMs(frame.nTimeStamp), &unit_head);
        unit_head.Serialize(buffer.data());
        if (zolp::file_seek(fd, data, 0) != data ||
            zolp::file_read(fd, buffer.data() + zolp::rec::kFrameHeadSize, frame.nDataLen) !=
                static_cast<int64_t>(frame.nDataLen))
            continue;
        m_bReposition = 0;
        if (frame.nFrameType > zolp::block::kFrameTypeAudio) continue;
        lock.Unlock();
        PushUnit(buffer.data(), zolp::rec::kFrameHeadSize + static_cast<int>(frame.nDataLen),
                 unit_head.frame_rate, unit_head.stream_kind, serial);
        m_nPlayedTime = unit_head.time - m_blockInfo.StartTime();
    }
}
