// The position track: its three-word header and the 80-byte records it announces, read from the
// input as the track region of a block file (header first).
#include <cstddef>
#include <cstdint>
#include <string>

#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zolp::block;
    if (size < static_cast<size_t>(kIndexHeaderSize)) return 0;
    const TBlockIndexHeader header = TBlockIndexHeader::Parse(data);
    if (!track_header_consistent(header)) return 0;
    // Only the records the region holds are read, whatever the header announces.
    const size_t held = (size - kIndexHeaderSize) / kBusInfoSize;
    const uint32_t announced = track_record_count(header);
    const size_t count = announced < held ? announced : held;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const TM_APP_BUSINFO rec =
            TM_APP_BUSINFO::Parse(data + kIndexHeaderSize + i * kBusInfoSize);
        const std::string speed = rec.SpeedText();
        sum += rec.LatitudeDegrees() + rec.LongitudeDegrees() + static_cast<double>(speed.size());
    }
    return sum < 0 ? 1 : 0;
}
