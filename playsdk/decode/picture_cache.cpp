/*
 * Keeps a byte-bounded queue of picture references: Add appends at the back and evicts from the
 * front, and Before searches from the back.
 */
#include "playsdk/decode/picture_cache.h"

void PictureCache::Clear() {
    entries_.clear();
    bytes_ = 0;
}

size_t PictureCache::PictureBytes(const AVFrame* picture) {
    size_t bytes = 0;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
        if (picture->buf[i] != nullptr) bytes += picture->buf[i]->size;
    return bytes;
}

bool PictureCache::Add(const AVFrame* picture, int64_t ms) {
    if (picture == nullptr) return false;
    const size_t bytes = PictureBytes(picture);
    if (bytes > max_bytes_) return false;
    // Made before any eviction, so a failure leaves the kept pictures untouched.
    AVFramePtr ref = sdk_.MakeFrame();
    if (!ref || sdk_.av_frame_ref(ref.get(), picture) < 0) return false;
    while (!entries_.empty() && bytes_ + bytes > max_bytes_) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
    entries_.push_back(Entry{std::move(ref), ms, bytes});
    bytes_ += bytes;
    if (bytes_ > peak_bytes_) peak_bytes_ = bytes_;
    return true;
}

// The pointer is good until its entry is evicted or cleared. With 0, 40 and 80 kept, 80 gives 40.
const PictureCache::Entry* PictureCache::Before(int64_t ms) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->ms < ms) return &*it;
    return nullptr;
}
