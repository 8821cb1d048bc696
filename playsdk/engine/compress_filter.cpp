// VideoFilter: construction, start and stop, the inputs, the compressor's callback and the
// snapshot.
#include "playsdk/engine/compress_filter.h"

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "playsdk/formats/bmp_writer.h"
#include "playsdk/formats/recording_format.h"

namespace {

// Bytes of a picture of nWidth x nHeight behind its header; 0 for a size that is none (or so
// large that the byte count would not fit the 32-bit counts the compressor speaks).
int PictureRecordBytes(int nWidth, int nHeight) {
    if (nWidth <= 0 || nHeight <= 0 || nWidth > DLLCompressClass::kMaxEdge ||
        nHeight > DLLCompressClass::kMaxEdge)
        return 0;
    return VideoFilter::kHeadBytes + nWidth * nHeight * 24 / 8;
}

}  // namespace

VideoFilter::VideoFilter(std::unique_ptr<DLLCompressClass> compressor)
    : m_compress(compressor ? std::move(compressor) : std::make_unique<DLLCompressClass>()) {
    // Start reports a decoder that did not load (-3); nothing to do here.
    m_decoder.LoadDefaultDecoder();
    m_decodeThread.SetRunAtOnce(true);
    m_decodeThread.SetProc(&RunMemberLoop<VideoFilter, &VideoFilter::DecodeLoop>, this);
    m_displayThread.SetRunAtOnce(true);
    m_displayThread.SetProc(&RunMemberLoop<VideoFilter, &VideoFilter::DisplayLoop>, this);
}

VideoFilter::~VideoFilter() {
    // A callback still waiting for room gives up, so releasing the compressor cannot wait on it.
    m_bAccept = false;
    m_room.notify();
    m_compress->GetFreeCompress();
    Stop();
}

int VideoFilter::Start(HWND hWnd, int nPlayMode) {
    if (m_bStarted.load() || hWnd == nullptr) return 0;
    m_bPause = false;
    m_nPlayMode = nPlayMode;
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_surface.SetWindow(hWnd);
    }
    if (!m_decoder.IsLoaded()) return -3;
    const AVCodecID codec = m_bH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (m_decoder.avcodec_find_decoder(codec) == nullptr) return -3;
    std::string error;
    m_pCodecCtx = m_decoder.OpenDecoder(codec, &error);
    if (!m_pCodecCtx) {
        zolp::debug_printf("VideoFilter::Start: %s\r\n", error.c_str());
        return -4;
    }
    m_bPacing = false;
    m_bStarted = true;
    m_decodeThread.StartThread();
    m_displayThread.StartThread();
    return 1;
}

int VideoFilter::Stop() {
    if (!m_bStarted.load()) return 1;
    // From here the compressor's callback queues nothing more and waits for nothing.
    m_bAccept = false;
    // Both threads, and every producer waiting for room, look at their flags again now.
    m_decodeThread.RequestStop();
    m_displayThread.RequestStop();
    m_videoQueue.Wake();
    m_pictureQueue.Wake();
    m_wake.notify();
    m_room.notify();
    m_decodeThread.SetWaitTime(1000);
    m_decodeThread.StopThread();
    m_displayThread.SetWaitTime(1000);
    m_displayThread.StopThread();
    m_pCodecCtx.reset();
    m_pictures.Release();
    Clear();
    {
        // Both threads have ended: the surface and the last picture go together.
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_surface.Close();
        m_surface.SetWindow(nullptr);
        std::vector<unsigned char>().swap(m_pLastPicture);
        m_nLastPictureSize = 0;
        m_nLastWidth = m_nLastHeight = 0;
    }
    m_bStarted = false;
    return 1;
}

void VideoFilter::Pause() {
    m_bPause = true;
    // A display thread waiting for a picture goes to keep the last one on show.
    m_wake.notify();
    m_pictureQueue.Wake();
}

void VideoFilter::Resume() {
    m_bPause = false;
    m_wake.notify();
    m_room.notify();
}

bool VideoFilter::InputVideo(const unsigned char* pBuf, int nLen, int nRate, int nType) {
    if (Paused()) return false;
    if (static_cast<uint32_t>(m_videoQueue.GetSize()) >= m_nMaxVideoFrames) return false;
    if (pBuf == nullptr || nLen < kHeadBytes) return true;  // no unit: dropped
    (void)nRate;                                            // the frame rate is the head's
    auto* unit = new zolp::Unit;
    unit->kind = nType == zolp::rec::kStreamAudio ? zolp::UnitKind::kAudio : zolp::UnitKind::kVideo;
    unit->bytes.assign(pBuf, pBuf + nLen);
    // Ownership of the unit passes to the queue; the decode thread deletes it.
    if (m_videoQueue.PushBuff(unit) < 0) delete unit;
    return true;
}

bool VideoFilter::Clear() {
    m_videoQueue.ClearBuff();
    m_pictureQueue.ClearBuff();
    m_room.notify();
    return true;
}

int VideoFilter::OnCompressed(unsigned char* pData, int nWidth, int nHeight, void* pUser) {
    auto* self = static_cast<VideoFilter*>(pUser);
    if (self == nullptr) return 0;
    const int bytes = PictureRecordBytes(nWidth, nHeight);
    if (bytes == 0 || pData == nullptr) return 0;
    for (;;) {
        const uint64_t mark = self->m_room.mark();
        if (!self->m_bAccept.load() || self->InputPicture(pData, bytes, nWidth, nHeight)) break;
        self->m_room.wait(mark);
    }
    return 0;
}

bool VideoFilter::InputPicture(const unsigned char* pBuf, int nLen, int nWidth, int nHeight) {
    if (Paused()) return false;
    if (static_cast<uint32_t>(m_pictureQueue.GetSize()) >= m_nMaxVideoFrames) return false;
    if (pBuf == nullptr || nLen != PictureRecordBytes(nWidth, nHeight)) return true;  // dropped
    // Ownership passes to the queue; the display thread deletes the record.
    m_pictureQueue.PushBuff(new tag_Data_RGB(pBuf, nLen, nWidth, nHeight));
    return true;
}

void VideoFilter::GetPicture(const char* pszPath) {
    CSWSingleLock lock(&m_csPicture, TRUE);
    if (m_pLastPicture.empty() || pszPath == nullptr) return;
    WriteBmpFile(pszPath, m_pLastPicture.data(), m_nLastWidth, m_nLastHeight, 24);
}
