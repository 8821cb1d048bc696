// The lock classes every player, decoder and frame queue is built on.
//
// CSWCriticalSection is re-entrant for the thread that holds it. CSWSemaphore counts frame
// records and is waited on through its handle. CSWSingleLock is a scoped lock over either;
// it belongs to one thread and one scope.
#pragma once

#include "platform/win_types.h"

class CSWSyncObject {
public:
    explicit CSWSyncObject(const char* pstrName);
    virtual ~CSWSyncObject();
    CSWSyncObject(const CSWSyncObject&) = delete;
    CSWSyncObject& operator=(const CSWSyncObject&) = delete;

    // Waits on m_hObject; TRUE exactly when the wait succeeded.
    virtual BOOL Lock(DWORD dwTimeout = INFINITE);
    virtual BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr);
    virtual BOOL Unlock() = 0;

    operator HANDLE() const { return m_hObject; }
    const char* GetName() const { return m_strName; }

    HANDLE m_hObject = nullptr;

protected:
    char m_strName[256];
};

class CSWCriticalSection : public CSWSyncObject {
public:
    CSWCriticalSection();
    ~CSWCriticalSection() override;

    // Waits as long as it takes; the time-out is ignored.
    BOOL Lock(DWORD dwTimeout = INFINITE) override;
    using CSWSyncObject::Unlock;
    BOOL Unlock() override;

private:
    struct Impl;
    Impl* m_pImpl;
};

class CSWSemaphore : public CSWSyncObject {
public:
    // Throws the plain string "CreateSemaphore fail!" when the semaphore cannot be made.
    CSWSemaphore(LONG lInitialCount = 1, LONG lMaxCount = 1, const char* pstrName = nullptr,
                 void* lpsaAttributes = nullptr);

    BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr) override;
    BOOL Unlock() override;
};

class CSWSingleLock {
public:
    CSWSingleLock(CSWSyncObject* pObject, BOOL bInitialLock = FALSE);
    ~CSWSingleLock();
    CSWSingleLock(const CSWSingleLock&) = delete;
    CSWSingleLock& operator=(const CSWSingleLock&) = delete;

    BOOL Lock(DWORD dwTimeOut = INFINITE);
    BOOL Unlock();
    BOOL IsLocked() const { return m_bAcquired; }

    CSWSyncObject* m_pObject;
    HANDLE m_hObject;
    BOOL m_bAcquired;
};
