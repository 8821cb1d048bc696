// PictureCache: the decoded pictures of one key-frame interval, kept so that stepping back
// shows the picture before the one on show without decoding the interval again.
//
// The decoder-renderer fills it on its video thread while it decodes forward to a stepping-back
// target, and the caller's thread reads it while stepping back; its owner holds its picture
// lock around every call. Each entry holds a reference to the decoder's buffers (no copy). The
// cache never holds more than `max_bytes` of pictures: past that the oldest go first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "playsdk/decode/zol_h264_sdk.h"

class PictureCache {
public:
    // 96 MiB: a whole 2-second interval of D1 pictures, or about 30 of 1080p.
    static constexpr size_t kDefaultMaxBytes = size_t{96} << 20;

    struct Entry {
        AVFramePtr picture;
        int64_t ms = 0;  // the picture's time
        size_t bytes = 0;
    };

    explicit PictureCache(const ZOL_H264_Sdk& sdk, size_t max_bytes = kDefaultMaxBytes)
        : sdk_(sdk), max_bytes_(max_bytes) {}
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    void Clear();
    // Keeps a reference to `picture` (times only grow between two Clears); false when no
    // reference could be made or the picture alone is larger than the bound.
    bool Add(const AVFrame* picture, int64_t ms);
    // The latest picture earlier than `ms`, or null.
    const Entry* Before(int64_t ms) const;

    size_t Bytes() const { return bytes_; }
    size_t Count() const { return entries_.size(); }
    size_t MaxBytes() const { return max_bytes_; }
    // A new bound; the pictures kept so far are let go.
    void SetMaxBytes(size_t max_bytes) {
        Clear();
        max_bytes_ = max_bytes;
    }
    // The most the cache has held at once since it was made.
    size_t PeakBytes() const { return peak_bytes_; }
    // The bytes of a picture's buffers.
    static size_t PictureBytes(const AVFrame* picture);

private:
    const ZOL_H264_Sdk& sdk_;
    size_t max_bytes_;
    std::deque<Entry> entries_;  // ascending times
    size_t bytes_ = 0;
    size_t peak_bytes_ = 0;
};
