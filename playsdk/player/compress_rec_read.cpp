// CCompressRec: the read thread, from the start of the frame data to its end.
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_frame_convert.h"
#include "playsdk/player/compress_rec.h"

namespace {

// How often the read thread, waiting at the end of the frame data, looks for a reposition.
constexpr uint32_t kEndPollMs = 20;

}  // namespace

void CCompressRec::ReadFrames() {
    using namespace zolp::block;
    BlockFrameConverter converter;
    TBlockFileHeader header{};
    {
        CSWSingleLock lock(&m_csRead, TRUE);
        unsigned char head[kFileHeaderSize];
        unsigned char tables[kTableHeaderSize + kFileInfoSize];
        if (m_hFile < 0 || zolp::file_seek(m_hFile, 0, 0) != 0 ||
            zolp::file_read(m_hFile, head, sizeof(head)) != sizeof(head))
            return;
        // The head is read again as it stands in the file now; the copy kept at the open is
        // read by the control calls and stays as it is.
        header = TBlockFileHeader::Parse(head);
        if (zolp::file_seek(m_hFile, header.dwTableOffset, 0) != header.dwTableOffset ||
            zolp::file_read(m_hFile, tables, sizeof(tables)) != sizeof(tables))
            return;
        converter.SetFile(header, TBlockFileInfo::Parse(tables + kTableHeaderSize));
        // Reading starts at the read position: the start of the frame data, or where a
        // reposition before Play put it.
        m_nFedUnits = 0;
    }
    const uint64_t data_offset = header.dwFrameDataOffset;
    const uint64_t data_end = header.dwFrameDataEnd;
    std::vector<unsigned char> buffer(kFrameBufferSize, 0);

    while (m_thread.IsRunning()) {
        bool at_end = false;
        bool feed = false;
        int unit_len = 0;
        uint32_t seek_count = 0;
        tag_FRAMEHEAD unit{};
        {
            CSWSingleLock lock(&m_csRead, TRUE);
            seek_count = m_nSeekCount.load();
            const uint64_t pos = data_offset + m_dwDataPos;
            TBlockFrameHeader frame;
            // A header cannot start at the end of the frame data: reading stops there.
            if (pos >= data_end || !read_frame_header(m_hFile, static_cast<int64_t>(pos), &frame)) {
                at_end = true;
            } else if (frame.nDataLen > kMaxFrameData) {
                const index_entry_st* next = NextEntryAfter(pos);
                if (next == nullptr) {
                    at_end = true;
                } else {
                    m_dwDataPos = static_cast<uint32_t>(next->nOffset - data_offset);
                    zolp::file_seek(m_hFile, next->nOffset, 0);
                    zolp::debug_printf("跳帧 file pos 0x%x\n", next->nOffset);
                    converter.Reset();
                    continue;
                }
            } else if (!is_frame_header(frame)) {
                // Damage: on from the next byte to the next header with a frame type text that
                // lies whole in the frame data.
                const int64_t at = scan_frame_header(m_hFile, static_cast<int64_t>(pos) + 1,
                                                     nullptr, static_cast<int64_t>(data_end));
                if (at < 0) {
                    at_end = true;
                } else {
                    // The read position follows the search, so the end of the frame data and
                    // the next index entry are judged from where reading really is.
                    m_dwDataPos = static_cast<uint32_t>(static_cast<uint64_t>(at) - data_offset);
                    continue;
                }
            } else {
                m_dwDataPos += kFrameHeaderSize + frame.nDataLen;
                unit = converter.Convert(frame, frame.nTime);
                unit.Serialize(buffer.data());
                unit_len = zolp::rec::kFrameHeadSize + static_cast<int>(frame.nDataLen);
                if (zolp::file_read(m_hFile, buffer.data() + zolp::rec::kFrameHeadSize,
                                    frame.nDataLen) != static_cast<int64_t>(frame.nDataLen))
                    continue;
                // Audio is not played on this path; frames of other types are not video.
                feed = frame.nFrameType == kFrameTypeKey || frame.nFrameType == kFrameTypeOther;
            }
        }
        if (at_end) {
            // Nothing more to read until a reposition moves the read position, or a stop.
            m_bAtEnd = true;
            while (m_thread.IsRunning() && m_nSeekCount.load() == seek_count)
                zolp::sleep_ms(kEndPollMs);
            m_bAtEnd = false;
            continue;
        }
        if (!feed) continue;
        // A reposition drops the frame; a refused one is offered again every millisecond.
        while (m_thread.IsRunning() && m_nSeekCount.load() == seek_count) {
            if (m_filter.InputVideo(buffer.data(), unit_len, unit.frame_rate, unit.stream_kind)) {
                m_nFedUnits.fetch_add(1);
                break;
            }
            zolp::sleep_ms(1);
        }
    }
    m_bAtEnd = false;
}
