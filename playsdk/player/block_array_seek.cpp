// CBlockArrayRec: pictures by time across the array's files, and following a group's time.
//
// These run on API threads (a group's calls under the group's lock). They read the files'
// heads and indexes on the caller's thread to find the key frame, end the running walk and
// start one at that file and key frame; the walk hands the key frame and the target to the
// decoder-renderer (Reposition) once it has opened the file.
#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/block_array_table.h"

using namespace zolp::block;

namespace {

// Picture times of block files lie far inside this bound (seconds of a 32-bit clock in ms,
// plus stamps); a caller's time beyond it is taken at the bound, so that no sum or difference
// with it overflows.
constexpr int64_t kPictureMsBound = INT64_MAX / 4;

int64_t bounded_ms(int64_t ms) {
    return std::clamp(ms, -kPictureMsBound, kPictureMsBound);
}

// The most a call on the caller's thread spends searching damaged frame data for the pictures
// around a time: past it the search ends as if there were none.
constexpr double kScanBudgetMs = 50;

}  // namespace

bool CBlockArrayRec::FindKey(int64_t ms, bool first, TKeyAt* out) {
    const std::vector<TBlockFileTable*>& tables = m_array.vecTables;
    const size_t count = tables.size();
    // Backwards for a time: the last file whose pictures begin at or before it holds it (or
    // ends before it). Forwards for the first picture.
    for (size_t k = 0; k < count; ++k) {
        const size_t i = first ? k : count - 1 - k;
        const TBlockFileTable& table = *tables[i];
        // A file whose span begins more than a second after the time cannot hold it (an empty
        // or reversed span says nothing: its file decides).
        if (!first &&
            table.dwBeginTime<
                table.dwEndTime&& static_cast<int64_t>(utc_to_block_time(table.dwBeginTime)) * 1000>
                    ms +
                1000)
            continue;
        char path[zolp::array::kTablePathSize];
        if (!zolp::array::table_path(table, path, "CBlockArrayRec::FindKey")) continue;
        zolp::array::FileCloser file{zolp::file_open_read(path)};
        BlockFileLayout layout;
        if (file.fd < 0 || !read_layout(file.fd, &layout)) continue;
        const int64_t played = zolp::array::played_entries(layout);
        if (played < 0 || layout.entries.front().nOffset == 0) continue;
        const int64_t first_ms = static_cast<int64_t>(layout.entries.front().nTime) * 1000;
        if (!first && first_ms > ms) continue;
        // The last valid entry whose second begins at or before the time, then back to the
        // one whose stamp is at or before it (a key frame late in its second may lie after).
        int64_t n = 0;
        int64_t last_second = layout.entries.front().nTime;
        for (int64_t e = 1; e < played; ++e) {
            const index_entry_st& entry = layout.entries[static_cast<size_t>(e)];
            if (entry.nOffset == 0) continue;
            last_second = entry.nTime;
            if (!first && static_cast<int64_t>(entry.nTime) * 1000 <= ms) n = e;
        }
        uint64_t first_stamp = 0;
        while (!first && n > 0) {
            const int64_t offset =
                key_frame_offset_ms(file.fd, layout.entries, static_cast<size_t>(n), &first_stamp);
            if (layout.entries[static_cast<size_t>(n)].nOffset != 0 && offset >= 0 &&
                first_ms + offset <= ms)
                break;
            --n;
        }
        out->start.table = static_cast<int64_t>(i);
        out->start.entry = n;
        out->start.target_ms = first ? -1 : ms;
        out->first_ms = first_ms;
        out->end_ms = std::max(last_second * 1000 + 999, first_ms + layout.header.dwDuration);
        out->last_table = i + 1 == count;
        return true;
    }
    return false;
}

int CBlockArrayRec::StartWalkAt(const TWalkStart& start) {
    {
        std::lock_guard<std::mutex> lock(m_csWalk);
        RequestWalkLocked(start);
    }
    zolp::set_event(m_hLoopStart);
    return 1;
}

int CBlockArrayRec::SetPlayTimeMs(int64_t ms) {
    ms = bounded_ms(ms);
    TKeyAt key;
    if (!m_bPlaying.load() || !FindKey(ms, false, &key)) return 0;
    if (key.last_table && ms > key.end_ms) return 0;
    return StartWalkAt(key.start);
}

int64_t CBlockArrayRec::GetPlayTimeMs() const {
    return m_filter->GetShownMs();
}

int CBlockArrayRec::FollowTime(int64_t ms) {
    if (!m_bPlaying.load()) return 0;
    ms = bounded_ms(ms);
    TKeyAt key;
    if (FindKey(ms, false, &key) || FindKey(ms, true, &key)) return StartWalkAt(key.start);
    return 0;
}

int64_t CBlockArrayRec::FirstPictureMs() {
    TKeyAt key;
    return FindKey(0, true, &key) ? key.first_ms : -1;
}

bool CBlockArrayRec::ScanPictures(size_t table, int64_t entry, int64_t ms, int64_t* before,
                                  int64_t* after) {
    char path[zolp::array::kTablePathSize];
    if (!zolp::array::table_path(*m_array.vecTables[table], path, "CBlockArrayRec::ScanPictures"))
        return false;
    zolp::array::FileCloser file{zolp::file_open_read(path)};
    BlockFileLayout layout;
    if (file.fd < 0 || !read_layout(file.fd, &layout)) return false;
    const int64_t played = zolp::array::played_entries(layout);
    if (played < 0 || entry >= played || layout.entries[static_cast<size_t>(entry)].nOffset == 0)
        return false;
    // The visit ends at a key frame after the last valid index entry.
    uint32_t last = 0;
    for (int64_t e = 0; e < played; ++e)
        if (layout.entries[static_cast<size_t>(e)].nOffset != 0)
            last = layout.entries[static_cast<size_t>(e)].nTime;
    uint64_t first_stamp = 0;
    if (key_frame_offset_ms(file.fd, layout.entries, 0, &first_stamp) < 0) return false;
    const int64_t file_ms = static_cast<int64_t>(layout.entries.front().nTime) * 1000;
    const int64_t limit = frame_data_limit(layout.header, zolp::file_size(file.fd));
    const double deadline = zolp::monotonic_ms() + kScanBudgetMs;
    const ScanCancel out_of_time = [deadline] { return zolp::monotonic_ms() > deadline; };
    int64_t pos = layout.entries[static_cast<size_t>(entry)].nOffset;
    TBlockFrameHeader frame;
    while ((pos = zolp::array::next_visit_frame(file.fd, pos, limit, &frame, out_of_time)) >= 0) {
        if (frame.nFrameType == kFrameTypeKey && frame.nTime > last) break;
        pos += kFrameHeaderSize + frame.nDataLen;
        if (frame.nFrameType >= kFrameTypeAudio) continue;
        const int64_t t = stamp_picture_ms(file_ms, first_stamp, frame.nTimeStamp);
        if (t < 0) continue;
        if (t < ms) *before = t;
        if (t > ms) {
            *after = t;
            break;
        }
    }
    return true;
}

bool CBlockArrayRec::PicturesAround(int64_t ms, int64_t* before, int64_t* after) {
    *before = -1;
    *after = -1;
    if (!m_bPlaying.load()) return false;
    ms = bounded_ms(ms);
    // From the key frame before `ms` in the file that holds the picture before it; where that
    // file ends first (a gap, the boundary of two files), the next pictures are in later files.
    size_t next = 0;
    TKeyAt key;
    if (FindKey(ms - 1, false, &key)) {
        ScanPictures(static_cast<size_t>(key.start.table), key.start.entry, ms, before, after);
        next = static_cast<size_t>(key.start.table) + 1;
    }
    int64_t unused = -1;
    for (size_t i = next; *after < 0 && i < m_array.vecTables.size(); ++i)
        ScanPictures(i, 0, ms, &unused, after);
    return true;
}
