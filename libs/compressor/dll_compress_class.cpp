#include "libs/compressor/dll_compress_class.h"

namespace {

// Bytes of one picture behind its header; 0 for a size that describes no picture.
size_t PictureBytes(int width, int height, int head) {
    if (width <= 0 || height <= 0 || head < 0 || width > DLLCompressClass::kMaxEdge ||
        height > DLLCompressClass::kMaxEdge)
        return 0;
    return static_cast<size_t>(head) + static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
}

}  // namespace

DLLCompressClass::~DLLCompressClass() {
    GetFreeCompress();
}

int DLLCompressClass::InitCompress(int nWidth, int nHeight, int nHeadSize,
                                   CompressCallBack pfnCallBack, void* pUser) {
    if (pfnCallBack == nullptr || PictureBytes(nWidth, nHeight, nHeadSize) == 0) return -1;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pending.clear();
    // A callback of the earlier run finishes before the new user can be called.
    m_changed.wait(lock, [this] { return !m_bDelivering; });
    m_pfnCallBack = pfnCallBack;
    m_pUser = pUser;
    m_nHeadSize = nHeadSize;
    m_bInit = true;
    m_bQuit = false;
    if (!m_thread.joinable()) m_thread = std::thread(&DLLCompressClass::DeliveryLoop, this);
    return 0;
}

int DLLCompressClass::inputData(const unsigned char* pData, int nWidth, int nHeight, bool, double) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t bytes = PictureBytes(nWidth, nHeight, m_nHeadSize);
    if (!m_bInit || pData == nullptr || bytes == 0) return -1;
    m_changed.wait(lock, [this] { return m_bQuit || m_pending.size() < kMaxPending; });
    if (m_bQuit) return -1;
    m_pending.push_back(Picture{std::vector<unsigned char>(pData, pData + bytes), nWidth, nHeight});
    m_changed.notify_all();
    return 0;
}

void DLLCompressClass::GetFreeCompress() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
        m_bInit = false;
        m_pending.clear();
        m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

void DLLCompressClass::DeliveryLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bQuit || !m_pending.empty(); });
        if (m_bQuit) return;
        Picture picture = std::move(m_pending.front());
        m_pending.pop_front();
        CompressCallBack callback = m_pfnCallBack;
        void* user = m_pUser;
        m_bDelivering = true;
        m_changed.notify_all();  // room for inputData
        lock.unlock();
        // The picture goes back as it came: this compressor changes nothing.
        callback(picture.bytes.data(), picture.width, picture.height, user);
        lock.lock();
        m_bDelivering = false;
        m_changed.notify_all();
    }
}
