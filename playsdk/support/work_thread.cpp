#include "playsdk/support/work_thread.h"

#include "platform/debug_output.h"
#include "platform/sync.h"

CWorkThread::CWorkThread() = default;

CWorkThread::~CWorkThread() {
    m_bRunning.store(false, std::memory_order_release);
    if (m_hThread != nullptr) WaitAndClose();
}

bool CWorkThread::StartThread() {
    if (m_pProc == nullptr || m_hThread != nullptr) return false;
    m_bRunning.store(true, std::memory_order_release);
    // Threads always start running here: there is no suspended start to resume later, so a
    // thread made "suspended" would start at once as well.
    ThreadProc proc = m_pProc;
    void* arg = m_pArg;
    m_hThread = zolp::create_thread([proc, arg]() { return proc(arg); }, &m_dwThreadId);
    return m_hThread != nullptr;
}

void CWorkThread::StopThread() {
    if (m_hThread == nullptr) return;
    m_bRunning.store(false, std::memory_order_release);
    WaitAndClose();
}

void CWorkThread::WaitAndClose() {
    if (zolp::current_thread_id() != 0 && zolp::current_thread_id() == m_dwThreadId) {
        // Stopped from its own thread: it ends when it returns; waiting would never finish.
        zolp::close_handle(m_hThread);
    } else {
        if (zolp::wait_for(m_hThread, m_dwWaitTime) != zolp::kWaitObject0) {
            zolp::debug_printf(
                "CWorkThread::StopThread: thread %u still running after %u ms, waiting for it "
                "to end\r\n",
                m_dwThreadId, m_dwWaitTime);
            zolp::wait_for(m_hThread, INFINITE);
        }
        zolp::close_handle(m_hThread);
    }
    m_hThread = nullptr;
    m_dwThreadId = 0;
}
