// CCompressRec: the read thread, from the start of the frame data to its end.
#include <memory>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/player/compress_rec.h"
#include "playsdk/source/block_file_source.h"

void CCompressRec::ReadFrames() {
    using namespace zolp::block;
    std::unique_ptr<zolp::source::BlockFileSource> source;
    {
        CSWSingleLock lock(&m_csRead, TRUE);
        unsigned char head[kFileHeaderSize];
        unsigned char tables[kTableHeaderSize + kFileInfoSize];
        if (m_hFile < 0 || zolp::file_seek(m_hFile, 0, 0) != 0 ||
            zolp::file_read(m_hFile, head, sizeof(head)) != sizeof(head))
            return;
        // The head is read again as it stands in the file now; the copy kept at the open is
        // read by the control calls and stays as it is.
        const TBlockFileHeader header = TBlockFileHeader::Parse(head);
        if (zolp::file_seek(m_hFile, header.dwTableOffset, 0) != header.dwTableOffset ||
            zolp::file_read(m_hFile, tables, sizeof(tables)) != sizeof(tables))
            return;
        // This path's damage rule: a frame too long for it goes on at the next key frame.
        zolp::source::BlockSourceSettings settings;
        settings.damage = zolp::source::BlockDamage::kNextKeyFrame;
        settings.max_data = kMaxFrameData;
        source = std::make_unique<zolp::source::BlockFileSource>(
            m_hFile, header, TBlockFileInfo::Parse(tables + kTableHeaderSize), &m_arrIndex,
            settings);
        // Reading starts at the read position: the start of the frame data, or where a
        // reposition before Play put it.
        m_nFedUnits = 0;
    }
    zolp::source::BlockFileSource& frames = *source;
    const uint64_t data_offset = frames.Position();

    while (m_thread.IsRunning()) {
        bool at_end = false;
        bool feed = false;
        uint32_t seek_count = 0;
        zolp::source::SourceUnit unit;
        {
            CSWSingleLock lock(&m_csRead, TRUE);
            seek_count = m_nSeekCount.load();
            frames.SeekOffset(static_cast<int64_t>(data_offset + m_dwDataPos));
            const zolp::source::Next found = frames.NextUnit(&unit);
            // The read position follows the search, so the end of the frame data and the next
            // index entry are judged from where reading really is.
            m_dwDataPos =
                static_cast<uint32_t>(static_cast<uint64_t>(frames.Position()) - data_offset);
            if (found == zolp::source::Next::kDamage) {
                zolp::debug_printf("跳帧 file pos 0x%x\n", static_cast<uint32_t>(unit.offset));
                continue;
            }
            at_end = found != zolp::source::Next::kUnit;
            // Audio is not played on this path; frames of other types are not video.
            feed = !at_end && (unit.frame.nFrameType == kFrameTypeKey ||
                               unit.frame.nFrameType == kFrameTypeOther);
        }
        if (at_end) {
            // Nothing more to read until a reposition moves the read position, or a stop.
            // A reposition empties the filter's queues and a stop wakes its producers: either
            // ends the wait.
            m_bAtEnd = true;
            for (;;) {
                const uint64_t mark = m_filter.RoomMark();
                if (!m_thread.IsRunning() || m_nSeekCount.load() != seek_count) break;
                m_filter.WaitForRoom(mark);
            }
            m_bAtEnd = false;
            continue;
        }
        if (!feed) continue;
        // A reposition drops the frame; a refused one is offered again once there is room.
        for (;;) {
            const uint64_t mark = m_filter.RoomMark();
            if (!m_thread.IsRunning() || m_nSeekCount.load() != seek_count) break;
            if (m_filter.InputVideo(unit.bytes, static_cast<int>(unit.size), unit.head.frame_rate,
                                    unit.head.stream_kind)) {
                m_nFedUnits.fetch_add(1);
                break;
            }
            m_filter.WaitForRoom(mark);
        }
    }
    m_bAtEnd = false;
}
