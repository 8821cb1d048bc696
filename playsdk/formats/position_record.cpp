// Reading and writing the fields of position records.
#include "playsdk/formats/position_record.h"

#include <cmath>
#include <cstring>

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
    size_t n = 0;
    while (n < sizeof(szSpeed) && szSpeed[n] != '\0') ++n;
    return std::string(szSpeed, n);
}

void TM_APP_BUSINFO::SetSpeedText(const std::string& text) {
    std::memset(szSpeed, 0, sizeof(szSpeed));
    std::memcpy(szSpeed, text.data(),
                text.size() < sizeof(szSpeed) ? text.size() : sizeof(szSpeed));
}

namespace zolp::block {

uint32_t degrees_to_units(double degrees) {
    if (!(degrees > 0.0)) return 0;
    double units = std::floor(degrees * kCoordUnitsPerDegree + 0.5);
    return units >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(units);
}

}  // namespace zolp::block
