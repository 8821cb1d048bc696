/*
 * Hands pictures from the caller's thread to a callback on a worker thread, through a bounded
 * queue under one mutex. inputData appends a copy; DeliveryLoop takes it from the front and calls
 * back with the lock released. One condition variable serves the waits for room, for work and for
 * the end of a delivery, so signals use notify_all: notify_one could wake a waiter whose condition
 * still fails.
 */
#include "libs/compressor/dll_compress_class.h"

namespace {

// Bytes of one picture behind its header; 0 for a size that describes no picture.
size_t PictureBytes(int width, int height, int head) {
    // The edge limit bounds the product: 8192 x 8192 x 3 is 201326592 bytes. A 640 x 480 picture
    // behind a 40-byte header gives 40 + 921600 = 921640.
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
    std::unique_lock<std::mutex> lock(mutex_);
    pending_.clear();
    // A callback of the earlier run finishes before the new user can be called.
    changed_.wait(lock, [this] { return !delivering_; });
    callback_ = pfnCallBack;
    user_ = pUser;
    head_size_ = nHeadSize;
    init_ = true;
    quit_ = false;
    // A running worker is kept, since assigning over a joinable std::thread would terminate the
    // process.
    if (!thread_.joinable()) thread_ = std::thread(&DLLCompressClass::DeliveryLoop, this);
    return 0;
}

int DLLCompressClass::inputData(const unsigned char* pData, int nWidth, int nHeight, bool, double) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t bytes = PictureBytes(nWidth, nHeight, head_size_);
    if (!init_ || pData == nullptr || bytes == 0) return -1;
    changed_.wait(lock, [this] { return quit_ || pending_.size() < kMaxPending; });
    if (quit_) return -1;
    pending_.push_back(Picture{std::vector<unsigned char>(pData, pData + bytes), nWidth, nHeight});
    changed_.notify_all();
    return 0;
}

// Joins the worker, so it must not be called from the callback, which runs on that thread. A
// delivery in progress finishes first.
void DLLCompressClass::GetFreeCompress() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        init_ = false;
        pending_.clear();
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void DLLCompressClass::DeliveryLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !pending_.empty(); });
        if (quit_) return;
        Picture picture = std::move(pending_.front());
        pending_.pop_front();
        // Copied under the lock because the call below runs without it; holding it there would
        // block inputData for the whole callback.
        CompressCallBack callback = callback_;
        void* user = user_;
        delivering_ = true;
        changed_.notify_all();  // room for inputData
        lock.unlock();
        // The picture goes back as it came: this compressor changes nothing.
        callback(picture.bytes.data(), picture.width, picture.height, user);
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}
