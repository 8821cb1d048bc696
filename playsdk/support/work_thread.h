// CWorkThread: one worker thread with a cooperative stop flag and a bounded stop.
//
// Owners call StartThread/StopThread/SetWaitTime from their controlling thread; the worker
// polls IsRunning at every turn of its loop. A worker is never killed: one that outlives the
// wait time is waited for until it ends, so it never runs on after its owner is freed.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win_types.h"

// A thread procedure that runs the member `Loop` of the object given as its parameter.
template <typename T, void (T::*Loop)()>
unsigned RunMemberLoop(void* pArg) {
    (static_cast<T*>(pArg)->*Loop)();
    return 0;
}

class CWorkThread {
public:
    typedef unsigned (*ThreadProc)(void*);

    CWorkThread();
    // Clears the running flag and, if a thread is still held, waits for it to end.
    ~CWorkThread();
    CWorkThread(const CWorkThread&) = delete;
    CWorkThread& operator=(const CWorkThread&) = delete;

    void SetRunAtOnce(bool bRunAtOnce) { m_bRunAtOnce = bRunAtOnce; }
    void SetProc(ThreadProc proc, void* pArg) {
        m_pProc = proc;
        m_pArg = pArg;
    }
    void SetWaitTime(uint32_t dwWaitTime) { m_dwWaitTime = dwWaitTime; }
    uint32_t GetWaitTime() const { return m_dwWaitTime; }

    bool StartThread();
    // Clears the running flag without waiting. An owner whose worker blocks in a wait of its
    // own calls this, then wakes the worker, then StopThread, so the worker sees the flag.
    void RequestStop() { m_bRunning.store(false, std::memory_order_release); }
    void StopThread();
    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }
    bool HasThread() const { return m_hThread != nullptr; }

private:
    void WaitAndClose();

    HANDLE m_hThread = nullptr;
    uint32_t m_dwThreadId = 0;
    ThreadProc m_pProc = nullptr;
    bool m_bRunAtOnce = false;
    void* m_pArg = nullptr;
    uint32_t m_dwWaitTime = INFINITE;
    std::atomic<bool> m_bRunning{false};
};
