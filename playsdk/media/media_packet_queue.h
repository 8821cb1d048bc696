// A bounded hand-over of demuxed packets from the demux thread to one decoder thread.
//
// Each packet carries the serial of the position it was read at. A seek (control thread) calls
// Flush with a new serial: queued packets are dropped and a packet of an older serial pushed
// later is dropped too, so no stale packet reaches a decoder. The queue never blocks its
// producer; the demux thread asks Enough() and waits itself, woken by the room listener that
// every Pop calls (outside the queue's lock). All calls take the queue's lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "playsdk/decode/zol_h264_sdk.h"

struct MediaPacket {
    AVPacketPtr packet;  // null for the end-of-stream mark
    uint64_t serial = 0;
    bool IsEnd() const { return !packet; }
};

class MediaPacketQueue {
public:
    // `enough`: packets beyond which the demux thread stops reading for this queue.
    explicit MediaPacketQueue(size_t enough) : enough_(enough) {}

    // Demux thread. Ownership of the packet passes to the queue; the consumer owns what it pops.
    void Push(MediaPacket packet);
    static constexpr int kForever = -1;
    // Decoder thread: the oldest packet, waiting up to `timeout_ms` (kForever: no limit); false
    // when none came, or when Flush or Wake ended the wait.
    bool Pop(MediaPacket* out, int timeout_ms);
    // Control thread: drops everything and accepts only `serial` from now on.
    void Flush(uint64_t serial);
    // Ends a consumer's wait without a packet (stop).
    void Wake();
    // Called after every Pop, outside the queue's lock (the demux thread's wake-up); set before
    // the consumers start.
    void SetRoomListener(std::function<void()> listener);

    bool Enough() const;
    size_t Bytes() const;
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<MediaPacket> queue_;
    size_t enough_;
    size_t bytes_ = 0;
    uint64_t serial_ = 0;
    uint64_t wakes_ = 0;  // Flush and Wake count up: a waiting Pop returns
    std::function<void()> on_room_;
};
