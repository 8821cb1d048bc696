// CBlockArrayRec: the position track of the block file being played, and its report.
//
// LoadBusInfo runs on the play thread once per visited file; GetPosition on API threads. Both
// hold m_csBusInfo while they touch the track, so a query sees the old track or the new one.
#include <cstring>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/export/position_report.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"
#include "playsdk/player/block_array_rec.h"

bool CBlockArrayRec::LoadBusInfo(int fd, int32_t scan_position) {
    using namespace zolp::block;
    if (zolp::file_seek(fd, kPositionTrackOffset, 0) != kPositionTrackOffset) return false;
    m_nBusInfoIndex = scan_position;

    // No track, or an inconsistent header: the track loaded from an earlier file stays. A
    // consistent header that ends before it starts announces no records: this file has no
    // track, and the earlier file's records would be wrong answers for it.
    TBlockIndexHeader header{};
    std::vector<TM_APP_BUSINFO> track;
    bool cut_short = false;
    const TrackRead got = read_position_track(fd, &header, &track, &cut_short);
    if (got == TrackRead::kNoTrack) return true;
    if (got == TrackRead::kInconsistent) {
        if (!track_header_consistent(header)) return true;
        track.clear();
    }
    if (cut_short)
        zolp::debug_printf("CBlockArrayRec::LoadBusInfo: track cut short, %zu of %u records\r\n",
                           track.size(), track_record_count(header));
    CSWSingleLock lock(&m_csBusInfo, TRUE);
    m_arrBusInfo.swap(track);
    m_nBusInfoStart = static_cast<int32_t>(header.nStart);
    return true;
}

int CBlockArrayRec::GetPosition(char* out) {
    if (out == nullptr) return 0;
    CSWSingleLock lock(&m_csBusInfo, TRUE);
    // The index counts index numbers; element 0 holds the track's start number.
    const int64_t at = static_cast<int64_t>(m_nBusInfoIndex.load()) - m_nBusInfoStart;
    if (at < 0 || at >= static_cast<int64_t>(m_arrBusInfo.size())) return 0;
    const TM_APP_BUSINFO record = m_arrBusInfo[static_cast<size_t>(at)];
    const std::string text = zolp::gps::position_json(record);
    std::memcpy(out, text.data(), text.size());  // no terminating zero
    return 1;
}

size_t CBlockArrayRec::GetBusInfoCount() {
    CSWSingleLock lock(&m_csBusInfo, TRUE);
    return m_arrBusInfo.size();
}
