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
    zolp::source::ArraySource files(tables, zolp::block::ScanCancel(), false);
    // Backwards for a time: the last file whose pictures begin at or before it holds it (or
    // ends before it). Forwards for the first picture.
    for (size_t k = 0; k < count; ++k) {
        const size_t i = first ? k : count - 1 - k;
        const TBlockFileTable& table = *tables[i];
        // A file whose span begins more than a second after the time cannot hold it (an empty
        // or reversed span says nothing: its file decides).
        if (!first && table.dwBeginTime < table.dwEndTime &&
            zolp::FileTime::Utc(table.dwBeginTime).ms_on(zolp::FileClock::kBlock) > ms + 1000)
            continue;
        if (!files.OpenIndexed(i, "CBlockArrayRec::FindKey")) continue;
        const zolp::source::ArrayFile& file = files.File();
        const std::vector<index_entry_st>& entries = file.layout.entries;
        if (entries.front().nOffset == 0) continue;
        const int64_t first_ms = file.FirstMs();
        if (!first && first_ms > ms) continue;
        // The last valid entry whose second begins at or before the time, then back to the
        // one whose stamp is at or before it (a key frame late in its second may lie after).
        int64_t n = 0;
        int64_t last_second = entries.front().nTime;
        for (int64_t e = 1; e < file.played; ++e) {
            const index_entry_st& entry = entries[static_cast<size_t>(e)];
            if (entry.nOffset == 0) continue;
            last_second = entry.nTime;
            if (!first && static_cast<int64_t>(entry.nTime) * 1000 <= ms) n = e;
        }
        while (!first && n > 0) {
            const int64_t key_ms = files.Block().KeyFrameMs(static_cast<size_t>(n));
            if (entries[static_cast<size_t>(n)].nOffset != 0 && key_ms >= 0 && key_ms <= ms) break;
            --n;
        }
        out->start.table = static_cast<int64_t>(i);
        out->start.entry = n;
        out->start.target_ms = first ? -1 : ms;
        out->first_ms = first_ms;
        out->end_ms = std::max(last_second * 1000 + 999, first_ms + file.layout.header.dwDuration);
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
    double deadline = 0;
    zolp::source::ArraySource files(
        m_array.vecTables, [&deadline] { return zolp::monotonic_ms() > deadline; }, false);
    if (!files.OpenIndexed(table, "CBlockArrayRec::ScanPictures")) return false;
    if (entry >= files.File().played || !files.SeekEntry(static_cast<size_t>(entry))) return false;
    if (files.Block().KeyFrameMs(0) < 0) return false;
    deadline = zolp::monotonic_ms() + kScanBudgetMs;
    // Where the walk's visit of the file ends, the scan ends too.
    zolp::source::SourceUnit unit;
    while (files.NextUnit(&unit) == zolp::source::Next::kUnit && !files.PastLastKey(unit)) {
        if (!unit.video) continue;
        const int64_t t = unit.picture_ms;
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
