#include "playsdk/source/block_file_source.h"

#include "platform/file_io.h"

namespace zolp::source {

using namespace zolp::block;

BlockFileSource::BlockFileSource(int fd, const TBlockFileHeader& header, const TBlockFileInfo& info,
                                 const std::vector<index_entry_st>* entries,
                                 BlockSourceSettings settings)
    : fd_(fd),
      header_(header),
      entries_(entries),
      settings_(std::move(settings)),
      converter_(header, info),
      pos_(header.dwFrameDataOffset),
      limit_(settings_.damage == BlockDamage::kNextKeyFrame
                 ? static_cast<int64_t>(header.dwFrameDataEnd)
                 : frame_data_limit(header, zolp::file_size(fd))) {}

int64_t BlockFileSource::FirstMs() const {
    if (entries_ == nullptr || entries_->empty()) return -1;
    return static_cast<int64_t>(entries_->front().nTime) * 1000;
}

int64_t BlockFileSource::KeyFrameMs(size_t n) {
    if (entries_ == nullptr || n >= entries_->size()) return -1;
    const int64_t offset = key_frame_offset_ms(fd_, *entries_, n, &first_stamp_);
    return offset < 0 ? -1 : FirstMs() + offset;
}

int64_t BlockFileSource::PictureMs(uint64_t stamp) {
    if (first_stamp_ == 0 && KeyFrameMs(0) < 0) return -1;
    return stamp_picture_ms(FirstMs(), first_stamp_, stamp);
}

bool BlockFileSource::SeekEntry(size_t n) {
    if (entries_ == nullptr || n >= entries_->size() || (*entries_)[n].nOffset == 0) return false;
    pos_ = (*entries_)[n].nOffset;
    return true;
}

bool BlockFileSource::SeekTime(int64_t ms) {
    if (entries_ == nullptr) return false;
    // By the key frames' seconds first, then back by their stamps (a key frame late in its
    // second may lie after `ms`); a time before the first key frame goes to it. Entries of no
    // frame are no place to go to.
    const std::vector<index_entry_st>& e = *entries_;
    int64_t first = -1;
    int64_t n = -1;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].nOffset == 0) continue;
        if (first < 0) first = static_cast<int64_t>(i);
        if (static_cast<int64_t>(e[i].nTime) * 1000 > ms) break;
        n = static_cast<int64_t>(i);
    }
    if (first < 0) return false;
    for (int64_t k = n; k > first; --k) {
        if (e[static_cast<size_t>(k)].nOffset == 0) continue;
        const int64_t key_ms = KeyFrameMs(static_cast<size_t>(k));
        if (key_ms >= 0 && key_ms <= ms) return SeekEntry(static_cast<size_t>(k));
    }
    return SeekEntry(static_cast<size_t>(first));
}

Next BlockFileSource::FindEnds(int64_t* at) {
    for (;;) {
        const FrameFind found = next_block_frame(fd_, pos_, limit_, settings_.max_data, &frame_, at,
                                                 settings_.cancelled);
        if (found == FrameFind::kFrame) {
            if (settings_.zero_length_ends && frame_.nDataLen == 0) return Next::kEnd;
            return Next::kUnit;
        }
        if (found == FrameFind::kEnd) return Next::kEnd;
        if (settings_.damage == BlockDamage::kEndsFrames) return Next::kDamage;
        // kSkipsHeader: on from the byte after it.
        pos_ = *at + 1;
    }
}

Next BlockFileSource::FindNextKey(int64_t* at) {
    for (;;) {
        // A header cannot start at the end of the frame data: reading stops there.
        if (pos_ >= limit_ || !read_frame_header(fd_, pos_, &frame_)) return Next::kEnd;
        if (frame_.nDataLen > settings_.max_data) {
            const index_entry_st* next = nullptr;
            if (entries_ != nullptr) {
                for (const index_entry_st& e : *entries_) {
                    if (e.nOffset >= header_.dwFrameDataOffset &&
                        e.nOffset < header_.dwFrameDataEnd && e.nOffset > pos_) {
                        next = &e;
                        break;
                    }
                }
            }
            if (next == nullptr) return Next::kEnd;
            pos_ = next->nOffset;
            converter_.Reset();
            *at = pos_;
            return Next::kDamage;
        }
        if (!is_frame_header(frame_)) {
            // On from the next byte to the next header that lies whole in the frame data.
            const int64_t found = scan_frame_header(fd_, pos_ + 1, nullptr, limit_);
            if (found < 0) return Next::kEnd;
            pos_ = found;
            continue;
        }
        *at = pos_;
        return Next::kUnit;
    }
}

Next BlockFileSource::NextUnit(SourceUnit* out) {
    int64_t at = -1;
    const Next found =
        settings_.damage == BlockDamage::kNextKeyFrame ? FindNextKey(&at) : FindEnds(&at);
    if (found != Next::kUnit) {
        out->offset = found == Next::kDamage ? at : pos_;
        if (settings_.damage == BlockDamage::kNextKeyFrame) return found;
        out->frame = frame_;
        // Parked at the end: each later call finds the end at once, until a seek.
        pos_ = limit_;
        return found;
    }
    const int64_t data = at + kFrameHeaderSize;
    *out = SourceUnit();
    out->offset = at;
    out->end = data + frame_.nDataLen;
    out->frame = frame_;
    // As the players and the conversion count them: every type below audio (signed) is video,
    // every type above it is read and never played.
    out->video = frame_.nFrameType < kFrameTypeAudio;
    out->audio = frame_.nFrameType == kFrameTypeAudio;
    out->key = frame_.nFrameType == kFrameTypeKey;
    out->played = frame_.nFrameType <= kFrameTypeAudio;
    out->second = zolp::FileTime::Block(frame_.nTime)
                      .On(settings_.utc ? zolp::FileClock::kUtc : zolp::FileClock::kBlock)
                      .seconds();
    pos_ = out->end;
    out->head = converter_.Convert(frame_, out->second);
    if (out->video && (settings_.picture_times || settings_.time_by_picture)) {
        out->picture_ms = PictureMs(frame_.nTimeStamp);
        if (settings_.time_by_picture) converter_.TimeByPicture(out->picture_ms, &out->head);
    }
    // The data of a frame never played is not read.
    if (!settings_.read_data || !out->played) return Next::kUnit;
    const size_t size = zolp::rec::kFrameHeadSize + static_cast<size_t>(frame_.nDataLen);
    if (buffer_.size() < size) buffer_.resize(size);
    out->head.Serialize(buffer_.data());
    if (frame_.nDataLen > 0 && !ReadPayload(*out, buffer_.data() + zolp::rec::kFrameHeadSize))
        return Next::kEnd;
    out->bytes = buffer_.data();
    out->size = size;
    return Next::kUnit;
}

bool BlockFileSource::ReadPayload(const SourceUnit& unit, unsigned char* dst) {
    const int64_t data = unit.offset + kFrameHeaderSize;
    const int64_t len = unit.frame.nDataLen;
    return zolp::file_seek(fd_, data, 0) == data && zolp::file_read(fd_, dst, len) == len;
}

}  // namespace zolp::source
