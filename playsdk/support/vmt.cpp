/*
 * Implements the locks over two mechanisms: the semaphore waits on a platform handle held by the
 * base class, while the critical section uses a recursive mutex and leaves that handle null.
 * CSWSingleLock works through the virtual Lock and Unlock, so it serves both. It remembers whether
 * it acquired the object and gives it back once on leaving scope.
 */
#include "playsdk/support/vmt.h"

#include <cassert>
#include <cstring>
#include <mutex>

#include "platform/sync.h"

CSWSyncObject::CSWSyncObject(const char* pstrName) {
    // Clearing the array first keeps a name cut at 255 characters terminated, as strncpy adds no
    // terminator then.
    std::memset(m_strName, 0, sizeof(m_strName));
    if (pstrName != nullptr) std::strncpy(m_strName, pstrName, sizeof(m_strName) - 1);
}

CSWSyncObject::~CSWSyncObject() {
    if (m_hObject != nullptr) {
        zolp::close_handle(m_hObject);
        m_hObject = nullptr;
    }
}

BOOL CSWSyncObject::Lock(DWORD dwTimeout) {
    return zolp::wait_for(m_hObject, dwTimeout) == zolp::kWaitObject0 ? TRUE : FALSE;
}

BOOL CSWSyncObject::Unlock(LONG, LONG*) {
    return TRUE;
}

struct CSWCriticalSection::Impl {
    std::recursive_mutex mutex;
};

CSWCriticalSection::CSWCriticalSection() : CSWSyncObject(nullptr), m_pImpl(new Impl) {}

CSWCriticalSection::~CSWCriticalSection() {
    delete m_pImpl;
}

BOOL CSWCriticalSection::Lock(DWORD) {
    m_pImpl->mutex.lock();
    return TRUE;
}

BOOL CSWCriticalSection::Unlock() {
    m_pImpl->mutex.unlock();
    return TRUE;
}

CSWSemaphore::CSWSemaphore(LONG lInitialCount, LONG lMaxCount, const char* pstrName, void*)
    : CSWSyncObject(pstrName) {
    assert(lMaxCount > 0);
    assert(lInitialCount <= lMaxCount);
    m_hObject = zolp::create_semaphore(lInitialCount, lMaxCount);
    // The base destructor still runs after this throw and finds a null handle, so it closes
    // nothing.
    if (m_hObject == nullptr) throw "CreateSemaphore fail!";
}

BOOL CSWSemaphore::Unlock(LONG lCount, LONG* lpPrevCount) {
    long previous = 0;
    bool ok = zolp::release_semaphore(m_hObject, lCount, &previous);
    if (ok && lpPrevCount != nullptr) *lpPrevCount = static_cast<LONG>(previous);
    return ok ? TRUE : FALSE;
}

BOOL CSWSemaphore::Unlock() {
    return Unlock(1, nullptr);
}

CSWSingleLock::CSWSingleLock(CSWSyncObject* pObject, BOOL bInitialLock) {
    assert(pObject != NULL);
    m_pObject = pObject;
    m_hObject = pObject != nullptr ? pObject->m_hObject : nullptr;
    m_bAcquired = FALSE;
    if (bInitialLock) Lock(INFINITE);
}

CSWSingleLock::~CSWSingleLock() {
    Unlock();
}

BOOL CSWSingleLock::Lock(DWORD dwTimeOut) {
    assert(m_pObject != NULL || m_hObject != NULL);
    // One flag records one acquisition, so a second Lock without an Unlock between would be given
    // back only once.
    assert(!m_bAcquired);
    if (m_pObject == nullptr) return FALSE;
    m_bAcquired = m_pObject->Lock(dwTimeOut);
    return m_bAcquired;
}

BOOL CSWSingleLock::Unlock() {
    assert(m_pObject != NULL);
    // A failed release leaves the flag set and returns FALSE; with nothing acquired the object is
    // left alone and the result is TRUE.
    if (m_bAcquired) m_bAcquired = !m_pObject->Unlock();
    return !m_bAcquired;
}
