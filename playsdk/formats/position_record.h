// The position track of a block file: at offset 0x0FF32000 a 12-byte header of the index
// header's form, then 80-byte TM_APP_BUSINFO records for numbers start .. end-1.
//
// Records are kept byte for byte as stored; these helpers read and write their fields. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "playsdk/formats/block_format.h"

namespace zolp::block {
constexpr int kBusInfoSize = 80;
constexpr int kSpeedTextOffset = 48;
constexpr int kSpeedTextSize = 32;
constexpr double kCoordUnitsPerDegree = 60000.0;  // thousandths of an arc minute
}  // namespace zolp::block

#pragma pack(push, 1)

struct alignas(4) TM_APP_BUSINFO {
    uint32_t nLatitude;   // 1/60000 degree, north
    uint32_t nLongitude;  // 1/60000 degree, east
    unsigned char reserved8[40];
    char szSpeed[32];  // text; ends at the first NUL or at the end of the record

    static TM_APP_BUSINFO Parse(const void* p80);
    void Serialize(void* p80) const;
    // The speed text: up to the first NUL, at most 32 characters.
    std::string SpeedText() const;
    void SetSpeedText(const std::string& text);  // at most 32 bytes, NUL-padded when shorter
    double LatitudeDegrees() const { return nLatitude * 1.0 / zolp::block::kCoordUnitsPerDegree; }
    double LongitudeDegrees() const { return nLongitude * 1.0 / zolp::block::kCoordUnitsPerDegree; }
};

#pragma pack(pop)

static_assert(sizeof(TM_APP_BUSINFO) == zolp::block::kBusInfoSize, "TM_APP_BUSINFO is 80 bytes");
static_assert(offsetof(TM_APP_BUSINFO, szSpeed) == zolp::block::kSpeedTextOffset, "speed text");

namespace zolp::block {

// A track header is consistent when its count equals end - start (unsigned 32-bit).
inline bool track_header_consistent(const TBlockIndexHeader& h) {
    return h.nCount == h.nEnd - h.nStart;
}
// Records a consistent header announces: end - start when end > start (signed), else 0.
inline uint32_t track_record_count(const TBlockIndexHeader& h) {
    int32_t end = static_cast<int32_t>(h.nEnd), start = static_cast<int32_t>(h.nStart);
    return end > start ? static_cast<uint32_t>(static_cast<int64_t>(end) - start) : 0u;
}
// Whether a record holds a position at all: coordinates carry no sign, so a latitude above 90
// or a longitude above 180 degrees is damage, not a place.
inline bool is_position(const TM_APP_BUSINFO& r) {
    return r.nLatitude <= 90u * 60000u && r.nLongitude <= 180u * 60000u;
}
// Degrees -> stored units (rounded to the nearest unit; negative values clamp to 0).
uint32_t degrees_to_units(double degrees);

enum class TrackRead {
    kNoTrack,       // the file ends before a whole track header
    kInconsistent,  // count != end - start, or end before start: not a track to use
    kLoaded,        // `records` holds the track (perhaps cut short, see `cut_short`)
};

// Reads the position track of an open block file (the caller has seen that the file reaches
// its offset). Never reads or allocates more records than the file holds past the header: a
// record cut short by the end of the file ends the track with the records before it, and
// `cut_short` (optional) tells so. Uses the descriptor only.
TrackRead read_position_track(int fd, TBlockIndexHeader* header,
                              std::vector<TM_APP_BUSINFO>* records, bool* cut_short = nullptr);

}  // namespace zolp::block
