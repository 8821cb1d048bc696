#include "playsdk/media/media_video_decoder.h"

#include <algorithm>
#include <thread>

#include "platform/debug_output.h"
#include "playsdk/media/media_ffmpeg.h"

namespace {

// Pictures in a row that may be dropped for lateness before one is shown anyway, so a machine
// that cannot keep up still shows some pictures.
constexpr int kMaxLateRun = 8;

// Decoder threads: one up to full HD, where one core keeps up with real time and extra
// threads only cost CPU time; a few above it (4K), so one core does not make play fall behind.
int DecoderThreads(int width, int height) {
    if (static_cast<long>(width) * height <= 1920L * 1088L) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

}  // namespace

MediaVideoDecoder::MediaVideoDecoder(const ZOL_H264_Sdk& sdk, MediaPacketQueue& queue,
                                     MediaClock& clock, MediaRenderer& renderer,
                                     MediaPlaybackState& state)
    : m_sdk(sdk),
      m_queue(queue),
      m_clock(clock),
      m_renderer(renderer),
      m_state(state),
      m_pCodec(nullptr, ZOL_AVCodecContextDeleter{&sdk}),
      m_pHeld(nullptr, ZOL_AVFrameDeleter{&sdk}) {}

MediaVideoDecoder::~MediaVideoDecoder() {
    Stop();
}

bool MediaVideoDecoder::Open(const AVStream* stream, double start_seconds, double interval,
                             std::string* pError) {
    m_pCodec = OpenStreamDecoder(
        m_sdk, stream, DecoderThreads(stream->codecpar->width, stream->codecpar->height), pError);
    if (!m_pCodec) return false;
    m_timeBase = stream->time_base;
    m_dStart = start_seconds;
    m_dInterval = interval;
    m_pHeld = m_sdk.MakeFrame();
    return static_cast<bool>(m_pHeld);
}

void MediaVideoDecoder::Start() {
    Stop();
    m_nSerial = m_state.nSerial.load();
    Flush(m_nSerial);
    m_thread = std::thread(&MediaVideoDecoder::Run, this);
}

void MediaVideoDecoder::Stop() {
    m_queue.Wake();
    m_clock.Wake();
    if (m_thread.joinable()) m_thread.join();
}

void MediaVideoDecoder::Flush(uint64_t serial) {
    if (m_pCodec) m_sdk.avcodec_flush_buffers(m_pCodec.get());
    m_nSerial = serial;
    m_dTarget = m_state.dTarget.load();
    m_bFirst = true;
    m_dLastTime = -1.0;
    m_nLateRun = 0;
    if (m_pHeld) m_sdk.av_frame_unref(m_pHeld.get());
}

double MediaVideoDecoder::PictureTime(const AVFrame* frame) {
    double t;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        t = MediaTimeSeconds(frame->best_effort_timestamp, m_timeBase) - m_dStart;
    else
        t = m_dLastTime < 0 ? 0.0 : m_dLastTime + m_dInterval;
    m_dLastTime = t;
    return t;
}

void MediaVideoDecoder::Run() {
    AVFramePtr frame = m_sdk.MakeFrame();
    bool reported = false;  // one trace line per position for damaged data
    while (!m_state.bStop.load() && frame) {
        MediaPacket packet;
        // At the end of the file, or starved: the queue wakes it (a packet, a seek, the stop),
        // and a picture on a window is kept there on the clock's idle period.
        const int wait = m_renderer.WatchesWindow() ? static_cast<int>(MediaClock::kIdleCheckMs)
                                                    : MediaPacketQueue::kForever;
        if (!m_queue.Pop(&packet, wait)) {
            m_renderer.RedrawIfResized();
            continue;
        }
        if (m_state.Stale(packet.serial)) continue;
        if (packet.serial != m_nSerial) {
            Flush(packet.serial);
            reported = false;
        }
        if (packet.IsEnd()) {
            m_sdk.avcodec_send_packet(m_pCodec.get(), nullptr);
            Receive(packet.serial);
            if (m_state.Stale(packet.serial)) continue;
            if (m_bFirst) {
                // Seek past the last picture: show the last one there is.
                if (m_pHeld->data[0] != nullptr) {
                    double t = m_dLastTime;
                    if (m_renderer.Show(m_pHeld.get())) m_dShown = t;
                    m_clock.Release(t);
                } else {
                    m_clock.Release(std::max(m_dTarget, 0.0));
                }
                m_bFirst = false;
            }
            m_state.bVideoEnded = true;
            continue;
        }
        int rc = m_sdk.avcodec_send_packet(m_pCodec.get(), packet.packet.get());
        packet.packet.reset();
        if (rc < 0 && rc != AVERROR(EAGAIN) && !reported) {
            zolp::debug_printf("MediaVideoDecoder: bad video data: %s\r\n",
                               m_sdk.ErrorText(rc).c_str());
            reported = true;
        }
        while (!m_state.Stale(packet.serial)) {
            rc = m_sdk.avcodec_receive_frame(m_pCodec.get(), frame.get());
            if (rc < 0) break;
            Present(frame.get(), packet.serial);
            m_sdk.av_frame_unref(frame.get());
        }
    }
}

void MediaVideoDecoder::Receive(uint64_t serial) {
    AVFramePtr frame = m_sdk.MakeFrame();
    if (!frame) return;
    while (!m_state.Stale(serial) &&
           m_sdk.avcodec_receive_frame(m_pCodec.get(), frame.get()) == 0) {
        Present(frame.get(), serial);
        m_sdk.av_frame_unref(frame.get());
    }
}

void MediaVideoDecoder::Present(AVFrame* frame, uint64_t serial) {
    const double t = PictureTime(frame);
    if (m_dTarget >= 0 && t + m_dInterval <= m_dTarget + 1e-4) {
        // Before the seek target: decoded only to reach it. Kept in case nothing follows.
        m_sdk.av_frame_unref(m_pHeld.get());
        m_sdk.av_frame_move_ref(m_pHeld.get(), frame);
        return;
    }
    if (m_bFirst) {
        // The first picture after start or seek is shown at once; the clock starts there. In a
        // group the clock runs on its own: a first picture still ahead of it (the group stands
        // before the file's start) waits for its time.
        if (m_clock.Following() &&
            !m_clock.WaitUntil(
                t, [&] { return m_state.Stale(serial); }, [&] { m_renderer.RedrawIfResized(); }))
            return;
        m_bFirst = false;
        m_dTarget = -1.0;
        m_sdk.av_frame_unref(m_pHeld.get());
        if (m_renderer.Show(frame)) m_dShown = t;
        m_clock.Release(t);
        return;
    }
    if (!m_clock.WaitUntil(
            t, [&] { return m_state.Stale(serial); }, [&] { m_renderer.RedrawIfResized(); }))
        return;
    const double late = m_clock.Now() - t;
    if (late > std::max(m_dInterval, 0.02) && m_nLateRun < kMaxLateRun) {
        ++m_nLateRun;
        ++m_nDropped;
        return;
    }
    m_nLateRun = 0;
    if (m_renderer.Show(frame)) m_dShown = t;
}
