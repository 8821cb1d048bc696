// The conversion of a block frame into a tag_FRAMEHEAD-headed frame unit.
#include "playsdk/formats/block_frame_convert.h"

#include <cstring>
#include <ctime>

namespace zolp::block {

// Reentrant conversion into a local struct, so converters on different threads share no calendar
// buffer; a time that cannot be converted leaves six zeros.
void fill_calendar_fields(uint32_t time, tag_FRAMEHEAD* header) {
    time_t t = static_cast<time_t>(time);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        header->year = header->month = header->day = 0;
        header->hour = header->minute = header->second = 0;
        return;
    }
    // The C library counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes
    // 2024 and 1.
    header->year = static_cast<uint16_t>(local.tm_year + 1900);
    header->month = static_cast<uint16_t>(local.tm_mon + 1);
    header->day = static_cast<uint16_t>(local.tm_mday);
    header->hour = static_cast<uint16_t>(local.tm_hour);
    header->minute = static_cast<uint16_t>(local.tm_min);
    header->second = static_cast<uint16_t>(local.tm_sec);
}

void BlockFrameConverter::SetFile(const TBlockFileHeader& header, const TBlockFileInfo& info) {
    frame_rate_ = info.nFrameRate;
    mark_byte_ = static_cast<uint8_t>(header.dwCodingMark & 0xFF);
    width_ = info.nWidth;
    height_ = info.nHeight;
    head_field_ = header.wHeadField;
    // Without this the new file's first video frame would be measured against a stamp of the file
    // before.
    Reset();
}

tag_FRAMEHEAD BlockFrameConverter::Convert(const TBlockFrameHeader& frame, uint32_t time) {
    tag_FRAMEHEAD h;
    std::memset(&h, 0, sizeof(h));
    // Taken from the frame's own length field here; MakeUnit replaces it with the size it really
    // builds.
    h.length = static_cast<uint32_t>(rec::kFrameHeadSize) + frame.nDataLen;
    h.reserved4 = 8;
    // Audio frames get the key code too, as just kFrameTypeOther is singled out.
    h.frame_code = frame.nFrameType == kFrameTypeOther ? rec::kFrameCodeOther : rec::kFrameCodeKey;
    h.stream_kind = frame.nFrameType == kFrameTypeAudio ? rec::kStreamAudio : rec::kStreamVideo;
    h.frame_rate = frame_rate_;
    h.reserved11 = mark_byte_;
    h.width = width_;
    h.height = height_;
    h.time = time;
    fill_calendar_fields(time, &h);
    h.reserved32 = head_field_;
    if (frame.nFrameType < kFrameTypeAudio) {
        // The first video frame of a file has no predecessor; later ones count the time-stamp
        // difference in ms (unsigned 64-bit, low 32 bits kept).
        h.interval =
            have_prev_ ? static_cast<uint32_t>((frame.nTimeStamp - prev_video_stamp_) / 1000u) : 0u;
        // Audio frames leave the stamp alone, so one lying between two pictures does not shorten
        // the interval: stamps 1000000 and 1040000 still give 40.
        prev_video_stamp_ = frame.nTimeStamp;
        have_prev_ = true;
    } else if (frame.nFrameType == kFrameTypeAudio) {
        h.interval = 20;
    } else {
        h.interval = 0;
    }
    std::memcpy(h.type_text, frame.szType, sizeof(h.type_text));
    return h;
}

void BlockFrameConverter::TimeByPicture(int64_t picture_ms, tag_FRAMEHEAD* head) {
    // Stamps 0, 33366, 66732 and 100098 are pictures at 0, 33, 66 and 100 ms: the intervals become
    // 33, 33 and 34, where Convert gives 33 three times and loses a millisecond.
    if (picture_ms >= 0 && last_picture_ms_ >= 0)
        head->interval = picture_ms >= last_picture_ms_
                             ? static_cast<uint32_t>(picture_ms - last_picture_ms_)
                             : 0u;
    // Stored even when negative, so the picture after an unstamped one also keeps its converted
    // interval.
    last_picture_ms_ = picture_ms;
}

std::vector<unsigned char> BlockFrameConverter::MakeUnit(const TBlockFrameHeader& frame,
                                                         uint32_t time, const unsigned char* data,
                                                         size_t len) {
    // Convert advances the stored stamp, so it must run once per frame.
    tag_FRAMEHEAD h = Convert(frame, time);
    std::vector<unsigned char> unit(rec::kFrameHeadSize + len);
    h.length = static_cast<uint32_t>(unit.size());
    h.Serialize(unit.data());
    // With null data the payload stays zero-filled at the full length.
    if (len > 0 && data != nullptr) std::memcpy(unit.data() + rec::kFrameHeadSize, data, len);
    return unit;
}

}  // namespace zolp::block
