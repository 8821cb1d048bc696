// DLLCompressClass: the picture compressor of the compressed playback path.
//
// This build's compressor hands every picture back unchanged: inputData copies the picture
// (its frame header and bottom-up BGR pixels) into a small queue, and a thread of the
// compressor's own delivers each copy, in order, to the callback given to InitCompress. So the
// callback always runs on the compressor's thread, never on the thread that called inputData.
//
// Threads: InitCompress, inputData and GetFreeCompress are called by the owner (its decode
// thread, and its destructor for GetFreeCompress), one at a time. inputData waits while the
// queue is full, that is while the callback is slow to take pictures; the owner's callback must
// give up when the owner stops, so that the queue drains. InitCompress drops what an earlier run
// left queued and waits for a delivery in progress to end, so no picture of an earlier run
// reaches the new one. The operations are virtual so that tests can watch the calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class DLLCompressClass {
public:
    // Receives one picture: a header of the size given to InitCompress, then width * height * 3
    // bytes of bottom-up BGR. The bytes are valid for the call only. The result is not used.
    typedef int (*CompressCallBack)(unsigned char* pData, int nWidth, int nHeight, void* pUser);

    // Pictures held at most between inputData and the callback.
    static constexpr size_t kMaxPending = 4;
    // The largest picture edge accepted.
    static constexpr int kMaxEdge = 8192;

    DLLCompressClass() = default;
    virtual ~DLLCompressClass();
    DLLCompressClass(const DLLCompressClass&) = delete;
    DLLCompressClass& operator=(const DLLCompressClass&) = delete;

    // Prepares for pictures of nWidth x nHeight behind an nHeadSize-byte header, delivered to
    // pfnCallBack with pUser. 0 when ready; -1 for an unusable size or no callback.
    virtual int InitCompress(int nWidth, int nHeight, int nHeadSize, CompressCallBack pfnCallBack,
                             void* pUser);
    // Takes one picture of nHeadSize + nWidth * nHeight * 3 bytes; the buffer may be freed as
    // soon as the call returns. 0 when taken; -1 when not initialised, the size is unusable or
    // the compressor is being released.
    virtual int inputData(const unsigned char* pData, int nWidth, int nHeight, bool bKeyFrame,
                          double dFrameNo);
    // Ends the delivery thread and drops every picture still queued.
    virtual void GetFreeCompress();

private:
    struct Picture {
        std::vector<unsigned char> bytes;
        int width = 0;
        int height = 0;
    };

    void DeliveryLoop();

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<Picture> pending_;
    std::thread thread_;
    CompressCallBack callback_ = nullptr;
    void* user_ = nullptr;
    int head_size_ = 0;
    bool init_ = false;
    bool quit_ = false;
    bool delivering_ = false;
};
