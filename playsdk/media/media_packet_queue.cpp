#include "playsdk/media/media_packet_queue.h"

#include <chrono>
#include <utility>

namespace {
size_t PacketBytes(const MediaPacket& p) {
    return p.packet ? static_cast<size_t>(p.packet->size) : 0;
}
}  // namespace

void MediaPacketQueue::Push(MediaPacket packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (packet.serial != m_nSerial) return;  // read before the latest seek: dropped here
    m_nBytes += PacketBytes(packet);
    m_queue.push_back(std::move(packet));
    m_cv.notify_one();
}

bool MediaPacketQueue::Pop(MediaPacket* out, int timeout_ms) {
    std::function<void()> on_room;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t wakes = m_nWakes;
        auto ready = [&] { return !m_queue.empty() || m_nWakes != wakes; };
        if (timeout_ms == kForever)
            m_cv.wait(lock, ready);
        else
            m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
        if (m_queue.empty()) return false;
        *out = std::move(m_queue.front());
        m_queue.pop_front();
        m_nBytes -= PacketBytes(*out);
        on_room = m_onRoom;
    }
    if (on_room) on_room();
    return true;
}

void MediaPacketQueue::SetRoomListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onRoom = std::move(listener);
}

void MediaPacketQueue::Flush(uint64_t serial) {
    std::deque<MediaPacket> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
        m_nBytes = 0;
        m_nSerial = serial;
        ++m_nWakes;
    }
    m_cv.notify_all();
    // The packets are freed outside the lock.
}

void MediaPacketQueue::Wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nWakes;
    m_cv.notify_all();
}

bool MediaPacketQueue::Enough() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size() >= m_nEnough;
}

size_t MediaPacketQueue::Bytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nBytes;
}

size_t MediaPacketQueue::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}
