// CBlockArrayRec: the play thread's walk over the tables and its visit of one block file.
//
// Everything here runs on the play thread, except what is shared with the API threads through
// the single words and the track lock (see block_array_rec.h). Times read from a block file
// have 28800 subtracted: the walk, the tables and the wanted time count UTC seconds.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "playsdk/decode/video_format_probe.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/block_frame_convert.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/block_array_table.h"

namespace {

using namespace zolp::block;
using zolp::array::FileCloser;

std::string local_time_text(uint32_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm local;
    char text[64] = "";
    if (localtime_r(&tt, &local) != nullptr)
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

void CBlockArrayRec::PlayArray() {
    TWalkStart start;
    uint32_t from = 0;
    {
        std::lock_guard<std::mutex> lock(m_csWalk);
        // This walk starts from the latest request, so a start asked for while the thread was
        // on its way here is answered by it and not by a second walk afterwards.
        zolp::reset_event(m_hLoopStart);
        if (m_nWalk == m_nRequest) return;
        m_nWalk = m_nRequest;
        m_bStop = false;
        from = m_dwWantTime.load();
        // A start at a picture's time names its file and key frame (StartWalkAt).
        start = m_walkStart;
    }
    m_bWalkAtTime = start.table >= 0;
    const std::vector<TBlockFileTable*>& tables = m_array.vecTables;
    for (size_t i = 0; i < tables.size(); ++i) {
        if (StopRequested()) break;
        if (start.table >= 0) {
            // From the named file on; it plays from the named key frame, the files after it
            // from their first key frame (whatever time an earlier SetPlayTime wanted).
            if (static_cast<int64_t>(i) >= start.table)
                PlayTable(*tables[i], static_cast<int64_t>(i) == start.table ? &start : nullptr, 0);
            continue;
        }
        // Tables that end at or before the wanted time are passed over; the others play from
        // the key frame before it, which for a table wholly after it is its first. A table's
        // begin time is not read: its file says where its pictures lie.
        if (from < tables[i]->dwEndTime) PlayTable(*tables[i], nullptr, from);
    }
}

// A refused video unit waits until the decoder-renderer has room (at most 20 ms, so a stop is
// noticed); a refused audio unit is offered again after a millisecond. Sound between a key
// frame and a picture sought by time is dropped, as the pictures there are not shown (a paused
// decoder-renderer would refuse it and hold the walk before the target). A stale walk's unit is
// dropped.
bool CBlockArrayRec::FeedFrame(const unsigned char* buf, int len, int kind, int rate) {
    bool taken = false;
    if (kind == zolp::rec::kStreamAudio) {
        if (m_filter->IsSeeking()) return true;
        if (!IfCurrentWalk(
                [&] { taken = m_filter->InputAudio(buf, len, rate == 1 ? 25 : 50, kind); }) ||
            taken)
            return true;
        zolp::sleep_ms(1);
        return false;
    }
    const uint64_t mark = m_filter->RoomMark();
    if (!IfCurrentWalk([&] { taken = m_filter->InputVideo(buf, len, rate, kind); }) || taken)
        return true;
    m_filter->WaitForRoom(mark, 20);
    return false;
}

bool CBlockArrayRec::PlayTable(const TBlockFileTable& table, const TWalkStart* start,
                               uint32_t want) {
    char path[zolp::array::kTablePathSize];
    if (!zolp::array::table_path(table, path, "CBlockArrayRec::PlayTable")) return false;

    // The probe searches a damaged file for its first key frame; a reposition or a stop calls
    // it off.
    const int probed = zolp::probe_video_format(path, [this] { return StopRequested(); });
    if (StopRequested()) return false;
    FileCloser file{zolp::file_open_read(path)};
    const int fd = file.fd;
    if (fd < 0) return false;
    unsigned char raw_head[kFileHeaderSize];
    if (zolp::file_seek(fd, 0, 0) != 0 ||
        zolp::file_read(fd, raw_head, sizeof(raw_head)) != kFileHeaderSize)
        return false;
    const TBlockFileHeader head = TBlockFileHeader::Parse(raw_head);
    m_filter->SetH265(
        zolp::choose_h265(zolp::get_video_format_setting(), probed, head.dwCodingMark));
    // Start does nothing on a started decoder-renderer: the first file's coding stays. A walk
    // started at a picture's time keeps the pause as it is (a paused player shows the picture
    // and stays paused, also when the walk goes on into the next file).
    StartFilter(!m_bWalkAtTime);

    // Tables and index; the reader never takes more entries than the file holds.
    BlockFileLayout layout;
    if (!read_layout(fd, &layout)) return false;
    const int64_t announced = zolp::array::played_entries(layout);
    if (announced < 0) return false;
    const uint8_t rate = layout.info.nFrameRate;
    m_nFrameIntervalMs = rate > 0 ? std::max(1000 / rate, 1) : 40;
    const int32_t start_number = static_cast<int32_t>(layout.index_header.nStart);

    // Index scan: the first play entry is the last valid one before the wanted time, or the
    // first valid one at or after it.
    int64_t first_play = -1;
    int64_t stop_at = announced;
    bool any_valid = false;
    uint32_t last = 0;
    for (int64_t i = 0; i < announced; ++i) {
        const index_entry_st& e = layout.entries[static_cast<size_t>(i)];
        if (e.nOffset == 0) continue;
        const uint32_t t = block_time_to_utc(e.nTime);
        any_valid = true;
        last = t;
        if (t < want) {
            first_play = i;
            continue;
        }
        if (first_play < 0) first_play = i;
        zolp::debug_printf("framtime=%s WantTime=%s\r\n", local_time_text(t).c_str(),
                           local_time_text(want).c_str());
        stop_at = i;
        break;
    }
    if (!any_valid) return false;
    for (int64_t i = stop_at + 1; i < announced; ++i) {
        const index_entry_st& e = layout.entries[static_cast<size_t>(i)];
        if (e.nOffset != 0) last = block_time_to_utc(e.nTime);
    }
    // A start at a named key frame plays from it.
    const bool named = start != nullptr && start->entry < announced &&
                       layout.entries[static_cast<size_t>(start->entry)].nOffset != 0;
    if (named) first_play = start->entry;
    // The track index follows the key frames fed from the first one on: each key frame is
    // paired with its own record, also when play starts at the entry before the wanted time.
    const int32_t p = static_cast<int32_t>(start_number + first_play);

    if (!LoadBusInfo(fd, p)) return false;
    // The first picture's time: the file's first index entry's second in ms plus the ms its
    // key frame's stamp lies after the first key frame's, as for the file played by itself.
    const index_entry_st& key = layout.entries[static_cast<size_t>(first_play)];
    uint64_t first_stamp = 0;
    const int64_t key_offset =
        key_frame_offset_ms(fd, layout.entries, static_cast<size_t>(first_play), &first_stamp);
    const int64_t file_ms = static_cast<int64_t>(layout.entries.front().nTime) * 1000;
    const int64_t key_ms = file_ms + key_offset;
    if (!IfCurrentWalk([&] {
            if (named && key_offset >= 0)
                m_filter->Reposition(block_time_to_utc(key.nTime), key_ms, start->target_ms, false);
            else if (key_offset >= 0)
                m_filter->PushTimeMarker(key_ms);
        }))
        return false;

    // Frame loop. Damage between frames is stepped over, as every reader of block frames does;
    // a frame that does not fit the buffer, or runs past the frame data, ends the visit.
    const int64_t limit = frame_data_limit(head, zolp::file_size(fd));
    const ScanCancel cancelled = [this] { return StopRequested(); };
    BlockFrameConverter converter(head, layout.info);
    std::vector<unsigned char> buffer(zolp::array::kVisitBufferSize, 0);
    int64_t pos = key.nOffset;
    int32_t counter = p;
    while (!StopRequested()) {
        TBlockFrameHeader frame;
        pos = zolp::array::next_visit_frame(fd, pos, limit, &frame, cancelled);
        if (pos < 0) break;
        const uint32_t t = block_time_to_utc(frame.nTime);
        tag_FRAMEHEAD unit_head = converter.Convert(frame, t);
        if (frame.nFrameType == kFrameTypeKey) {
            IfCurrentWalk([&] { m_dwCurTime = t; });
            m_nBusInfoIndex = counter++;
            if (t > last) break;  // after the last indexed key frame: not fed
        }
        // Picture times follow each frame's own stamp, as for the file played by itself.
        if (frame.nFrameType < kFrameTypeAudio && key_offset >= 0)
            converter.TimeByPicture(stamp_picture_ms(file_ms, first_stamp, frame.nTimeStamp),
                                    &unit_head);
        const int64_t data_at = pos + kFrameHeaderSize;
        unit_head.Serialize(buffer.data());
        if (zolp::file_seek(fd, data_at, 0) != data_at ||
            zolp::file_read(fd, buffer.data() + zolp::rec::kFrameHeadSize, frame.nDataLen) !=
                static_cast<int64_t>(frame.nDataLen))
            break;
        pos = data_at + frame.nDataLen;
        if (frame.nFrameType > kFrameTypeAudio) continue;  // read, never played
        const int len = zolp::rec::kFrameHeadSize + static_cast<int>(frame.nDataLen);
        while (!StopRequested()) {
            if (FeedFrame(buffer.data(), len, unit_head.stream_kind, unit_head.frame_rate)) break;
        }
    }
    return false;
}
