/*
 * Hands packets over in order under one lock and keeps a byte total in step with the deque. Flush
 * sets the serial that Push compares with, so packets of a new serial are accepted only once Flush
 * has run with it.
 */
#include "playsdk/media/media_packet_queue.h"

#include <chrono>
#include <utility>

namespace {
size_t PacketBytes(const MediaPacket& p) {
    return p.packet ? static_cast<size_t>(p.packet->size) : 0;
}
}  // namespace

void MediaPacketQueue::Push(MediaPacket packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packet.serial != serial_) return;  // read before the latest seek: dropped here
    // Counted before the move, which leaves `packet` null; an end mark adds 0.
    bytes_ += PacketBytes(packet);
    queue_.push_back(std::move(packet));
    cv_.notify_one();
}

bool MediaPacketQueue::Pop(MediaPacket* out, int timeout_ms) {
    std::function<void()> on_room;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only a Flush or Wake after this point ends the wait: if the count is 3 here, 4 does.
        const uint64_t wakes = wakes_;
        auto ready = [&] { return !queue_.empty() || wakes_ != wakes; };
        if (timeout_ms == kForever)
            cv_.wait(lock, ready);
        else
            cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
        // A Wake with packets still queued delivers one all the same.
        if (queue_.empty()) return false;
        *out = std::move(queue_.front());
        queue_.pop_front();
        bytes_ -= PacketBytes(*out);
        on_room = on_room_;
    }
    // The demux thread calls Enough and Bytes while holding its own mutex, which this listener
    // takes too; calling it under the queue's lock could deadlock.
    if (on_room) on_room();
    return true;
}

void MediaPacketQueue::SetRoomListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_room_ = std::move(listener);
}

void MediaPacketQueue::Flush(uint64_t serial) {
    std::deque<MediaPacket> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(queue_);
        bytes_ = 0;
        serial_ = serial;
        ++wakes_;
    }
    cv_.notify_all();
    // The packets are freed outside the lock.
}

void MediaPacketQueue::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakes_;
    cv_.notify_all();
}

bool MediaPacketQueue::Enough() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() >= enough_;
}

size_t MediaPacketQueue::Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

size_t MediaPacketQueue::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}
