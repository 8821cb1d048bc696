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
#include "playsdk/array/block_array_rec.h"
#include "playsdk/array/block_array_table.h"
#include "playsdk/bex/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/block_frame_convert.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/player/video_format_probe.h"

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

void CBlockArrayRec::PlayArray(uint32_t /*from*/) {
    m_bStop = true;
    zolp::wait_for(m_hLoopIdle, INFINITE);
    // This walk starts from the latest wanted time, so a start asked for while it waited is
    // answered by it and not by a second walk afterwards.
    zolp::reset_event(m_hLoopStart);
    m_bStop = false;
    const uint32_t from = m_dwWantTime.load();
    m_dwWantTime = from;
    // A start at a picture's time names its file and key frame (StartWalkAt).
    const TWalkStart start = m_walkStart;
    m_bWalkAtTime = start.table >= 0;
    const std::vector<TBlockFileTable*>& tables = m_array.vecTables;
    for (size_t i = 0; i < tables.size(); ++i) {
        if (StopRequested()) break;
        if (start.table >= 0) {
            // From the named file on; it plays from the named key frame.
            if (static_cast<int64_t>(i) >= start.table)
                PlayTable(*tables[i], static_cast<int64_t>(i) == start.table ? &start : nullptr);
            continue;
        }
        // Tables that end at or before the wanted time are passed over; later ones play from
        // their first indexed frame.
        if (from < tables[i]->dwEndTime) PlayTable(*tables[i], nullptr);
    }
    zolp::set_event(m_hLoopIdle);
}

// A refused video unit waits until the decoder-renderer has room (at most 20 ms, so a stop is
// noticed); a refused audio unit is offered again after a millisecond. Sound between a key
// frame and a picture sought by time is dropped, as the pictures there are not shown (a paused
// decoder-renderer would refuse it and hold the walk before the target).
bool CBlockArrayRec::FeedFrame(const unsigned char* buf, int len, int kind, int rate) {
    if (kind == zolp::rec::kStreamAudio) {
        if (m_filter->IsSeeking()) return true;
        if (m_filter->InputAudio(buf, len, rate == 1 ? 25 : 50, kind)) return true;
        zolp::sleep_ms(1);
        return false;
    }
    return m_filter->InputVideoOrWait(buf, len, rate, kind, 20);
}

bool CBlockArrayRec::PlayTable(const TBlockFileTable& table, const TWalkStart* start) {
    char path[zolp::array::kTablePathSize];
    if (!zolp::array::usable_table(table, path, "CBlockArrayRec::PlayTable")) return false;

    const int probed = zolp::probe_video_format(path);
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
    // first valid one at or after it; p is the number of that later entry (or the end).
    const uint32_t want = m_dwWantTime.load();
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
    // A start at a named key frame plays from it, and its track record is that entry's.
    const bool named = start != nullptr && start->entry < announced &&
                       layout.entries[static_cast<size_t>(start->entry)].nOffset != 0;
    if (named) first_play = start->entry;
    const int32_t p = static_cast<int32_t>(start_number + (named ? first_play : stop_at));

    if (!LoadBusInfo(fd, p)) return false;
    // The first picture's time: the file's first index entry's second in ms plus the ms its
    // key frame's stamp lies after the first key frame's, as for the file played by itself.
    const index_entry_st& key = layout.entries[static_cast<size_t>(first_play)];
    uint64_t first_stamp = 0;
    const int64_t key_offset =
        key_frame_offset_ms(fd, layout.entries, static_cast<size_t>(first_play), &first_stamp);
    const int64_t file_ms = static_cast<int64_t>(layout.entries.front().nTime) * 1000;
    const int64_t key_ms = file_ms + key_offset;
    if (named && key_offset >= 0)
        m_filter->Reposition(block_time_to_utc(key.nTime), key_ms, start->target_ms, false);
    else if (key_offset >= 0)
        m_filter->PushTimeMarker(key_ms);
    int64_t pos = key.nOffset;
    if (zolp::file_seek(fd, pos, 0) != pos) return false;

    // Frame loop.
    const int64_t file_size = zolp::file_size(fd);
    BlockFrameConverter converter(head, layout.info);
    std::vector<unsigned char> buffer(zolp::array::kVisitBufferSize, 0);
    int32_t counter = p;
    while (!StopRequested()) {
        TBlockFrameHeader frame;
        if (!zolp::array::read_visit_frame(fd, pos, file_size, &frame)) break;
        const uint32_t t = block_time_to_utc(frame.nTime);
        tag_FRAMEHEAD unit_head = converter.Convert(frame, t);
        if (frame.nFrameType == kFrameTypeKey) {
            m_dwCurTime = t;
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
