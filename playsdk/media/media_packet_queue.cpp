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
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_queue.empty() && !m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                          [&] { return !m_queue.empty(); }))
        return false;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    m_nBytes -= PacketBytes(*out);
    return true;
}

void MediaPacketQueue::Flush(uint64_t serial) {
    std::deque<MediaPacket> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
        m_nBytes = 0;
        m_nSerial = serial;
    }
    m_cv.notify_all();
    // The packets are freed outside the lock.
}

void MediaPacketQueue::Wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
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
