/*
 * Turns the records the walker finds into frame units. The seek calls only move the walker's
 * position, by index entry, by time or to a kept offset, and NextUnit reads forward from there.
 * Without an index, seeking by entry or time returns false, while reading in file order still
 * works.
 */
#include "playsdk/source/recording_source.h"

#include "platform/file_io.h"

namespace zolp::source {

RecordingSource::RecordingSource(int fd, RecordingSourceSettings settings)
    : fd_(fd), settings_(settings), walker_(fd, zolp::file_size(fd)) {}

bool RecordingSource::SeekEntry(size_t n) {
    if (index_ == nullptr || n >= index_->size()) return false;
    walker_.Seek((*index_)[n].offset);
    return true;
}

// Keeps the last key not later than ms, relying on times that rise through the index. With keys at
// 0, 2000 and 4000, a request for 3500 stops at 4000 and goes to entry 1. An unknown time (-1)
// after entry 0 also ends the scan.
bool RecordingSource::SeekTime(int64_t ms) {
    if (index_ == nullptr || index_->empty()) return false;
    size_t n = 0;
    for (size_t i = 1; i < index_->size(); ++i) {
        const int64_t key_ms = (*index_)[i].ms;
        if (key_ms < 0 || key_ms > ms) break;
        n = i;
    }
    return SeekEntry(n);
}

Next RecordingSource::NextUnit(SourceUnit* out) {
    // Taken before the walk, so that records appended since the last call can be found.
    if (settings_.grows) walker_.SetFileSize(zolp::file_size(fd_));
    zolp::rec::RecordHead rec;
    for (;;) {
        if (!walker_.Next(&rec)) {
            out->offset = walker_.Position();
            return Next::kEnd;
        }
        // The payload is the frame unit: its own frame head and the coded bytes.
        if (rec.nSize < zolp::rec::kFrameHeadSize) continue;  // no unit: a damaged head
        const tag_FRAMEHEAD& h = rec.header;
        *out = SourceUnit();
        out->offset = rec.offset;
        out->end = walker_.Position();
        out->head = h;
        out->second = h.time;
        out->video = h.stream_kind == zolp::rec::kStreamVideo;
        out->audio = h.stream_kind == zolp::rec::kStreamAudio;
        out->key = out->video && (h.frame_code == zolp::rec::kFrameCodeKey ||
                                  h.frame_code == zolp::rec::kFrameCodeKeyAlt);
        out->size = static_cast<size_t>(rec.nSize - zolp::rec::kFrameHeadSize);
        if (!settings_.read_data) return Next::kUnit;
        if (buffer_.size() < out->size) buffer_.resize(out->size);
        if (!walker_.ReadPayload(rec, buffer_.data())) {
            // Read again once the file has grown.
            walker_.Seek(rec.offset);
            return Next::kPending;
        }
        out->bytes = buffer_.data();
        return Next::kUnit;
    }
}

}  // namespace zolp::source
