// Reading and writing the fields of position records.
#include "playsdk/formats/position_record.h"

#include <cmath>
#include <cstring>

#include "platform/file_io.h"

// Reads a full 80 bytes at fixed offsets, so the caller must have that many.
TM_APP_BUSINFO TM_APP_BUSINFO::Parse(const void* p80) {
    const unsigned char* p = zolp::le_ptr(p80);
    TM_APP_BUSINFO r;
    r.nLatitude = zolp::rd_u32(p);
    r.nLongitude = zolp::rd_u32(p + 4);
    std::memcpy(r.reserved8, p + 8, sizeof(r.reserved8));
    std::memcpy(r.szSpeed, p + 48, sizeof(r.szSpeed));
    return r;
}

void TM_APP_BUSINFO::Serialize(void* p80) const {
    unsigned char* p = zolp::le_ptr(p80);
    zolp::wr_u32(p, nLatitude);
    zolp::wr_u32(p + 4, nLongitude);
    std::memcpy(p + 8, reserved8, sizeof(reserved8));
    std::memcpy(p + 48, szSpeed, sizeof(szSpeed));
}

std::string TM_APP_BUSINFO::SpeedText() const {
    // The bound matters because a text of 32 characters fills the field and has no NUL.
    size_t n = 0;
    while (n < sizeof(szSpeed) && szSpeed[n] != '\0') ++n;
    return std::string(szSpeed, n);
}

void TM_APP_BUSINFO::SetSpeedText(const std::string& text) {
    // Cleared first so that a shorter text leaves no tail of the old one.
    std::memset(szSpeed, 0, sizeof(szSpeed));
    std::memcpy(szSpeed, text.data(),
                text.size() < sizeof(szSpeed) ? text.size() : sizeof(szSpeed));
}

namespace zolp::block {

uint32_t degrees_to_units(double degrees) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(degrees > 0.0)) return 0;
    double units = std::floor(degrees * kCoordUnitsPerDegree + 0.5);
    // Capped before the cast, since converting a double beyond the 32-bit range is undefined.
    // Below the cap, 0.00001 degrees is 0.6 units and is stored as 1.
    return units >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(units);
}

TrackRead read_position_track(int fd, TBlockIndexHeader* header,
                              std::vector<TM_APP_BUSINFO>* records, bool* cut_short) {
    if (cut_short != nullptr) *cut_short = false;
    unsigned char raw[kIndexHeaderSize];
    if (file_seek(fd, kPositionTrackOffset, 0) != kPositionTrackOffset ||
        file_read(fd, raw, sizeof(raw)) != kIndexHeaderSize)
        return TrackRead::kNoTrack;
    *header = TBlockIndexHeader::Parse(raw);
    // The signed test catches what the wrapping count lets through: start 10, end 4 and count
    // 0xFFFFFFFA agree, yet the end lies before the start. The caller's header is already filled
    // in by then, while records is untouched.
    if (!track_header_consistent(*header) ||
        static_cast<int32_t>(header->nEnd) < static_cast<int32_t>(header->nStart))
        return TrackRead::kInconsistent;

    const uint32_t announced = track_record_count(*header);
    const int64_t first = static_cast<int64_t>(kPositionTrackOffset) + kIndexHeaderSize;
    const int64_t size = file_size(fd);
    const int64_t room = size > first ? (size - first) / kBusInfoSize : 0;
    // Bounding by the room keeps a damaged count from driving the allocation: 100 records
    // announced with 850 bytes left gives 10 records, 800 bytes.
    const int64_t count = announced < room ? static_cast<int64_t>(announced) : room;
    std::vector<unsigned char> bytes(static_cast<size_t>(count) * kBusInfoSize);
    const int64_t got =
        count > 0 ? file_read(fd, bytes.data(), static_cast<int64_t>(bytes.size())) : 0;
    const int64_t whole = got > 0 ? got / kBusInfoSize : 0;
    // Compared with the announced number, so a short file and a short or failed read are both
    // reported; a failed read still returns kLoaded, with no records.
    if (cut_short != nullptr) *cut_short = whole < static_cast<int64_t>(announced);
    records->clear();
    records->reserve(static_cast<size_t>(whole));
    for (int64_t i = 0; i < whole; ++i)
        records->push_back(TM_APP_BUSINFO::Parse(bytes.data() + i * kBusInfoSize));
    return TrackRead::kLoaded;
}

}  // namespace zolp::block
