// Frame records and the first-in-first-out queue that carries them between threads.
//
// A queue owns every record pushed into it; PopBuff hands ownership to the caller, who
// deletes the record when done. The semaphore counts records pushed and not yet claimed
// (up to 10000); consumers that sleep pair WaitBuff with PopBuff(false).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <new>

#include "platform/debug_output.h"
#include "playsdk/support/vmt.h"

// One audio frame: a whole frame unit, or the PCM samples decoded from one.
struct tag_Data_ADPCM {
    tag_Data_ADPCM(const void* src, int len, int rate, int type);
    ~tag_Data_ADPCM();
    tag_Data_ADPCM(const tag_Data_ADPCM&) = delete;
    tag_Data_ADPCM& operator=(const tag_Data_ADPCM&) = delete;

    unsigned char* pBuf;
    int nLen;
    int nRate;
    int nType;
};

// One picture: a 56-byte frame header followed by width * height * 3 bytes of pixels.
struct tag_Data_RGB {
    tag_Data_RGB(const void* src, int len, int width, int height);
    ~tag_Data_RGB();
    tag_Data_RGB(const tag_Data_RGB&) = delete;
    tag_Data_RGB& operator=(const tag_Data_RGB&) = delete;

    unsigned char* pBuf;
    int nWidth;
    int nHeight;
};

namespace zolp {
void queue_trace(const char* operation);
}

template <typename bufType>
class CBuffQueue {
public:
    CBuffQueue() : m_semaphore(0, kMaxCount, nullptr, nullptr) {}
    virtual ~CBuffQueue() { ClearBuff(); }
    CBuffQueue(const CBuffQueue&) = delete;
    CBuffQueue& operator=(const CBuffQueue&) = delete;

    static constexpr LONG kMaxCount = 10000;

    // Appends at the tail; the number of records now queued, or -1.
    int PushBuff(bufType buff) {
        CSWSingleLock lock(&m_lock);
        if (!lock.Lock(INFINITE)) return -1;
        try {
            m_queue.push_back(buff);
        } catch (const std::exception&) {
            zolp::queue_trace("CBuffQueue<bufType>::PushBuff");
            return -1;
        }
        m_semaphore.Unlock(1, nullptr);  // refused at the maximum: the count stops there
        return static_cast<int>(m_queue.size());
    }

    // Removes the head record, or returns null at once when the queue is empty.
    bufType PopBuff(bool takeSignal) {
        CSWSingleLock lock(&m_lock);
        if (!lock.Lock(INFINITE)) return nullptr;
        if (m_queue.empty()) return nullptr;
        bufType head = m_queue.front();
        m_queue.pop_front();
        // Taking the record's own count never waits: it was released when the record came in
        // (unless the count had stopped at its maximum).
        if (takeSignal) m_semaphore.Lock(0);
        return head;
    }

    // Waits up to `timeout` ms for a record's count; does not take the lock.
    bool WaitBuff(DWORD timeout) { return m_semaphore.Lock(timeout) == TRUE; }

    // Ends one consumer's WaitBuff without a record: its PopBuff(false) then finds what is
    // queued, or nothing, and the consumer looks at its own state again.
    void Wake() { m_semaphore.Unlock(1, nullptr); }

    void ClearBuff() {
        CSWSingleLock lock(&m_lock);
        if (!lock.Lock(INFINITE)) return;
        while (m_semaphore.Lock(0)) {
        }
        while (!m_queue.empty()) {
            bufType record = m_queue.front();
            m_queue.pop_front();
            delete record;
        }
    }

    // Producers use it to refuse frames when a queue is full.
    int GetSize() const {
        CSWSingleLock lock(&m_lock);
        if (!lock.Lock(INFINITE)) return 0;
        return static_cast<int>(m_queue.size());
    }

    bool Lock() {
        m_lock.Lock(INFINITE);
        return true;
    }
    void UnLock() { m_lock.Unlock(); }

private:
    mutable CSWCriticalSection m_lock;
    CSWSemaphore m_semaphore;
    std::deque<bufType> m_queue;
};
