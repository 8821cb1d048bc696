// VideoFilterH264: construction, start and stop, the two inputs and the control operations.
#include "playsdk/engine/video_filter_h264.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "libs/voice/hi_voice.h"
#include "libs/zolsound/zolsound.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/sync.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/zplaywavesound.h"
#include "playsdk/formats/recording_format.h"

namespace {

constexpr int kPlayModeQueued = 2;

// The platform's monotonic clock; waits of up to 1 ms on the module tick event.
class SystemPaceClock : public PaceClock {
public:
    double Now() override { return zolp::monotonic_ms(); }
    void WaitTick() override {
        // Without a tick clock the wait fails at once; sleep instead of spinning.
        if (zolp::tick_wait(1) == zolp::kWaitFailed) zolp::sleep_ms(1);
    }
    void WaitUntil(double due, zolp::Wakeup& wake, uint64_t mark) override {
        wake.wait_until(mark, std::min(due, Now() + VideoFilterH264::kIdleWaitMs));
    }
};

WAVEFORMATEX PcmFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

}  // namespace

VideoFilterH264::VideoFilterH264() : m_clock(std::make_shared<SystemPaceClock>()) {
    // Start reports a decoder that did not load (-3); nothing to do here.
    m_decoder.LoadDefaultDecoder();
    m_hStepEvent = zolp::create_event(true, true);
    m_hAudioStepEvent = zolp::create_event(true, true);
    m_hAudioWake = zolp::create_event(false, false);
    m_bSound = true;
    WAVEFORMATEX format = PcmFormat();
    m_hSound = ZOLSOUND_OpenAudioPlay(&format, 1);
    m_videoThread.SetRunAtOnce(true);
    m_videoThread.SetProc(&VideoFilterH264::VideoThreadProc, this);
    m_audioThread.SetRunAtOnce(true);
    m_audioThread.SetProc(&VideoFilterH264::AudioThreadProc, this);
}

VideoFilterH264::~VideoFilterH264() {
    Stop();
    if (m_hSound != 0) {
        ZOLSOUND_CloseAudioPlay(m_hSound);
        m_hSound = 0;
    }
    // Stop leaves the step events closed; a never-started object still holds them.
    zolp::close_handle(m_hStepEvent);
    zolp::close_handle(m_hAudioStepEvent);
    zolp::close_handle(m_hAudioWake);
}

unsigned VideoFilterH264::AudioThreadProc(void* pArg) {
    static_cast<VideoFilterH264*>(pArg)->AudioLoop();
    return 0;
}

int VideoFilterH264::Start(HWND hWnd, int nPlayMode) {
    if (m_bStarted.load() || hWnd == nullptr) return 0;
    m_bPause = false;
    m_nSpeed = 0;
    m_nPlayMode = nPlayMode;
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_surface.SetWindow(hWnd);
    }

    if (!m_decoder.IsLoaded()) {
        // Said once per process, at the first play that finds no decoder: every later one
        // would only repeat it.
        static std::atomic<bool> s_bTold{false};
        if (!s_bTold.exchange(true))
            zolp::debug_output(
                "ZOLP_Play: no decoder: FFmpeg loads neither from the decoder folder nor from "
                "the system's libraries, so nothing can be shown (ZOLP_DECODER_DIR names the "
                "folder)\r\n");
        return -3;
    }
    const AVCodecID codec = m_bH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    m_pCodec = m_decoder.avcodec_find_decoder(codec);
    if (m_pCodec == nullptr) return -3;
    std::string error;
    m_pCodecCtx = m_decoder.OpenDecoder(codec, &error);
    if (!m_pCodecCtx) {
        zolp::debug_printf("VideoFilterH264::Start: %s\r\n", error.c_str());
        return -4;
    }
    ZPlayWaveSound::Instance().open();

    // Stop closed the step events; a restarted object needs them again for step mode.
    if (m_hStepEvent == nullptr) m_hStepEvent = zolp::create_event(true, true);
    if (m_hAudioStepEvent == nullptr) m_hAudioStepEvent = zolp::create_event(true, true);

    // Repositions asked for before the start do not count; those from now on do, even when
    // they come before the video loop's first pass.
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_nStartSerial = m_nSerial.load();
    }
    m_bSeeking = false;
    m_bStarted = true;
    m_videoThread.SetRunAtOnce(true);
    m_videoThread.SetProc(&VideoFilterH264::VideoThreadProc, this);
    m_videoThread.StartThread();
    m_audioThread.SetRunAtOnce(true);
    m_audioThread.SetProc(&VideoFilterH264::AudioThreadProc, this);
    m_audioThread.StartThread();
    return 1;
}

int VideoFilterH264::Stop() {
    if (!m_bStarted.load()) return 1;
    if (m_bPause.load()) Resume();
    // The video loop sleeps until something is due: it is told to stop, then woken.
    m_videoThread.RequestStop();
    m_wake.notify();
    m_videoThread.SetWaitTime(1000);
    m_videoThread.StopThread();
    // The audio loop sleeps until there is something to play: it is told to stop, then woken.
    m_audioThread.RequestStop();
    WakeAudioLoop();
    m_audioThread.SetWaitTime(1000);
    m_audioThread.StopThread();
    m_pCodecCtx.reset();
    m_pCodec = nullptr;
    CloseSurface();
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_surface.SetWindow(nullptr);
    }
    m_pictures.Release();
    m_audioQueue.ClearBuff();
    Clear();
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        m_pLastPicture.reset();
        m_nLastPictureSize = 0;
        m_nLastWidth = 0;
        m_nLastHeight = 0;
        m_nShownMs = -1;  // no picture on show until the next start shows one
    }
    m_bStarted = false;
    zolp::close_handle(m_hStepEvent);
    zolp::close_handle(m_hAudioStepEvent);
    m_hStepEvent = nullptr;
    m_hAudioStepEvent = nullptr;
    return 1;
}

bool VideoFilterH264::InputVideo(const unsigned char* pBuf, int nLen, int nRate, int nType,
                                 int64_t nSerial) {
    if (!m_bSound.load() && nType == zolp::rec::kStreamAudio) return true;
    // While paused the queue takes nothing, except the units a reposition decodes.
    if (m_bPause.load() && !m_bSeeking.load() && m_nPlayMode == kPlayModeQueued) return false;
    if (static_cast<uint32_t>(m_videoQueue.GetSize()) >= m_nMaxVideoFrames) return false;
    if (pBuf == nullptr || nLen < 0) return true;  // nothing to copy: dropped
    // A video head without data is the end of the stream as the frame format gives it.
    if (nType == zolp::rec::kStreamVideo && nLen == kHeadBytes &&
        tag_FRAMEHEAD::Parse(pBuf).stream_kind == zolp::rec::kStreamVideo) {
        PushEnd(nSerial);
        return true;
    }
    (void)nRate;  // the frame rate is the head's
    auto unit = std::make_unique<zolp::Unit>();
    unit->kind = nType == zolp::rec::kStreamAudio ? zolp::UnitKind::kAudio : zolp::UnitKind::kVideo;
    unit->bytes.assign(pBuf, pBuf + nLen);
    if (nLen >= kHeadBytes) {
        const tag_FRAMEHEAD head = tag_FRAMEHEAD::Parse(pBuf);
        unit->key = head.frame_code == zolp::rec::kFrameCodeKey;
        unit->stamp.second = head.time;
    }
    // The video loop waits for a unit only when it found the queue empty: only the unit that
    // ends that wait wakes it, not every unit while it sleeps until a picture is due.
    if (Queue(std::move(unit), nSerial) == 1) m_wake.notify();
    return true;
}

int VideoFilterH264::Queue(std::unique_ptr<zolp::Unit> pUnit, int64_t nSerial) {
    pUnit->serial = nSerial == kSerialNow ? Serial() : static_cast<uint32_t>(nSerial);
    // Ownership passes to the queue; the video loop deletes the unit.
    zolp::Unit* unit = pUnit.release();
    const int queued = m_videoQueue.PushBuff(unit);
    if (queued < 0) delete unit;  // the queue could not take it: dropped
    return queued;
}

bool VideoFilterH264::InputVideoOrWait(const unsigned char* pBuf, int nLen, int nRate, int nType,
                                       uint32_t nWaitMs, int64_t nSerial) {
    const uint64_t mark = m_room.mark();
    if (InputVideo(pBuf, nLen, nRate, nType, nSerial)) return true;
    m_room.wait_for(mark, nWaitMs);
    return false;
}

bool VideoFilterH264::InputAudio(const unsigned char* pBuf, int nLen, int nRate, int nType) {
    if (m_bPause.load() && m_nPlayMode == kPlayModeQueued) return false;
    if (!m_bSound.load()) return true;
    if (m_audioQueue.GetSize() > kMaxAudioFrames) return false;
    if (pBuf == nullptr || nLen < 0) return true;
    if (nLen == kSoundUnitBytes) {
        m_audioQueue.PushBuff(new tag_Data_ADPCM(pBuf, nLen, nRate, nType));
        return true;
    }
    int16_t pcm[HI_VOICE_MAX_SAMPLES];
    int samples = 0;
    if (!DecodeVoiceUnit(pBuf, nLen, pcm, &samples)) return true;  // dropped
    m_audioQueue.PushBuff(new tag_Data_ADPCM(pcm, samples * 2, nRate, nType));
    return true;
}

bool VideoFilterH264::DecodeVoiceUnit(const unsigned char* pUnit, int nLen, int16_t* pcm,
                                      int* nSamples) {
    *nSamples = 0;
    if (pUnit == nullptr || nLen < kHeadBytes) return false;
    // Every decode has a state of its own, so the read thread and the video loop never share.
    alignas(16) unsigned char state[HI_VOICE_STATE_SIZE];
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_ADPCM);
    int16_t samples = 0;
    if (HI_VOICE_DecodeFrame(state, pUnit + kHeadBytes, nLen - kHeadBytes, pcm, &samples) != 0)
        return false;
    if (samples < 0 || samples > HI_VOICE_MAX_SAMPLES) return false;
    *nSamples = samples;
    return true;
}

void VideoFilterH264::PlayAudioUnit(const unsigned char* pBuf, int nLen) {
    if (nLen == kSoundUnitBytes) {
        ZOLSOUND_PlayAudio(m_hSound, pBuf + zolp::rec::kPcmAudioDataOffset,
                           zolp::rec::kPcmAudioDataSize);
        return;
    }
    int16_t pcm[HI_VOICE_MAX_SAMPLES];
    int samples = 0;
    if (!DecodeVoiceUnit(pBuf, nLen, pcm, &samples)) return;
    // What does not fit into the device's slots is dropped: sound skips rather than lags.
    ZPlayWaveSound::Instance().write(reinterpret_cast<const unsigned char*>(pcm), samples * 2);
}

void VideoFilterH264::Pause() {
    m_bPauseAfterStep = false;
    m_bPause = true;
    m_bStep = false;
    ZOLSOUND_PausePlayAudio(m_hSound, 1);
    m_wake.notify();
}

void VideoFilterH264::Resume() {
    m_bPauseAfterStep = false;
    m_bPause = false;
    m_bStep = false;
    WakeAudioLoop();
    ZOLSOUND_PausePlayAudio(m_hSound, 0);
    m_wake.notify();
    m_room.notify();
}

void VideoFilterH264::Fast() {
    if (m_nPlayMode == 1) return;
    int speed = m_nSpeed.load() + 1;
    if (speed >= 5) speed = 0;
    m_nSpeed = speed;
    m_bStep = false;
    zolp::debug_printf("Play Speed:%d\r\n", speed);
    WakeAudioLoop();  // out of step mode: an audio loop waiting for a step plays on
    m_wake.notify();
}

void VideoFilterH264::Slow() {
    if (m_nPlayMode == 1) return;
    int speed = m_nSpeed.load() - 1;
    if (speed <= -5) speed = 0;
    m_nSpeed = speed;
    m_bStep = false;
    zolp::debug_printf("Play Speed:%d\r\n", speed);
    WakeAudioLoop();  // out of step mode: an audio loop waiting for a step plays on
    m_wake.notify();
}

void VideoFilterH264::OneByOne() {
    m_bPauseAfterStep = false;
    m_bPause = false;
    m_bStep = true;
    m_nSpeed = 0;
    zolp::set_event(m_hStepEvent);
    zolp::set_event(m_hAudioStepEvent);
    WakeAudioLoop();
    m_wake.notify();
    m_room.notify();
}

void VideoFilterH264::ShowNextWhilePaused() {
    if (!m_bPause.load()) return;
    // The order matters: the new serial comes before the pause ends, and the loop reads the
    // serial after the pause. The sound stays paused and the audio loop waits for an audio step
    // that does not come.
    Clear();
    m_bPauseAfterStep = true;
    m_bStep = true;
    zolp::set_event(m_hStepEvent);
    m_bPause = false;
    m_wake.notify();
    m_room.notify();
}

void VideoFilterH264::WakeAudioLoop() {
    m_audioQueue.Wake();
    zolp::set_event(m_hAudioWake);
}

void VideoFilterH264::SetSound(bool bOn) {
    m_bSound = bOn;
    ZOLSOUND_ClearPlayAudioBuffer(m_hSound);
}

bool VideoFilterH264::Clear() {
    NewPosition(nullptr);
    return true;
}

uint32_t VideoFilterH264::NewPosition(const SeekRequest* pRequest) {
    // Emptied first: a unit queued meanwhile carries the old serial and is dropped when taken.
    m_videoQueue.ClearBuff();
    m_audioQueue.ClearBuff();
    ZOLSOUND_ClearPlayAudioBuffer(m_hSound);
    uint32_t serial;
    bool ended_seek;
    {
        CSWSingleLock lock(&m_csPicture, TRUE);
        serial = m_nSerial.load() + 1;
        ended_seek = m_bSeeking.load() && pRequest == nullptr;
        if (pRequest != nullptr) {
            m_seekRequest = *pRequest;
            m_seekRequest.serial = serial;
            m_cache.Clear();
            m_bDetached = false;
        }
        m_bSeeking = pRequest != nullptr && pRequest->target_ms >= 0;
        m_nSerial = serial;
    }
    if (ended_seek) m_seekDone.notify();
    m_room.notify();  // a read loop waiting for room, also while paused, may feed now
    m_wake.notify();
    return serial;
}

bool VideoFilterH264::ClearAudio() {
    m_audioQueue.ClearBuff();
    return true;
}

void VideoFilterH264::SetVolume(uint16_t nVolume) {
    ZPlayWaveSound::Instance().setVolume(nVolume);
}

void VideoFilterH264::PushControl(zolp::Unit control, int64_t nSerial) {
    if (!m_bStarted.load()) return;
    // A loop asleep with units queued before the control is woken too, so the control is not
    // left waiting behind them.
    if (Queue(std::make_unique<zolp::Unit>(std::move(control)), nSerial) >= 0) m_wake.notify();
}

void VideoFilterH264::PushSeekDone() {
    PushControl(zolp::Unit::Control(zolp::UnitKind::kSeekDone), kSerialNow);
}

void VideoFilterH264::PushEnd(int64_t nSerial) {
    PushControl(zolp::Unit::Control(zolp::UnitKind::kEnd), nSerial);
}

void VideoFilterH264::PushTimeMarker(int64_t nMs) {
    PushControl(zolp::Unit::Control(zolp::UnitKind::kTime, {0, nMs}), kSerialNow);
}

void VideoFilterH264::PushMoved(uint32_t nKeySec, int64_t nKeyMs) {
    PushControl(zolp::Unit::Control(zolp::UnitKind::kMoved, {nKeySec, nKeyMs}), kSerialNow);
}

long VideoFilterH264::GetHandle() {
    std::lock_guard<std::mutex> lock(m_csCallBack);
    return m_nHandle;
}

void VideoFilterH264::SetPlayCallBack(PlayCallBack pfn, void* pUser, long nHandle) {
    std::lock_guard<std::mutex> lock(m_csCallBack);
    m_pfnPlayCallBack = pfn;
    m_pUser = pUser;
    m_nHandle = nHandle;
}

void VideoFilterH264::SetPaceClock(std::shared_ptr<PaceClock> clock) {
    if (m_bStarted.load()) return;
    m_clock = clock ? std::move(clock) : std::make_shared<SystemPaceClock>();
}

bool VideoFilterH264::StepCame(HANDLE hEvent) {
    return zolp::wait_for(hEvent, 0) == zolp::kWaitObject0;
}

bool VideoFilterH264::HasLastPicture() {
    CSWSingleLock lock(&m_csPicture, TRUE);
    return m_pLastPicture != nullptr;
}

void VideoFilterH264::AudioLoop() {
    // Idle, the loop sleeps: on the wake event while paused, on the queue otherwise. Resume,
    // OneByOne and Stop wake it; a record pushed ends the queue wait.
    while (m_audioThread.IsRunning()) {
        ++m_nAudioPasses;
        if (m_bPause.load() && m_nPlayMode == kPlayModeQueued) {
            if (zolp::wait_for(m_hAudioWake, INFINITE) == zolp::kWaitFailed) zolp::sleep_ms(1);
            continue;
        }
        const bool step = m_bStep.load();
        if (step) {
            // OneByOne sets the step event before it wakes the loop; Resume, Pause's end and
            // Stop wake it too.
            if (!StepCame(m_hAudioStepEvent)) {
                if (zolp::wait_for(m_hAudioWake, INFINITE) == zolp::kWaitFailed) zolp::sleep_ms(1);
                continue;
            }
            // The step is used up even if no record follows.
            zolp::reset_event(m_hAudioStepEvent);
        }
        // A step takes only a record that is there now or comes soon; the next waits for the
        // next step.
        if (!m_audioQueue.WaitBuff(step ? 10 : INFINITE)) continue;
        std::unique_ptr<tag_Data_ADPCM> record(m_audioQueue.PopBuff(false));
        if (!record) continue;
        m_room.notify();  // a producer refused for a full sound queue may offer again
        if (record->nLen == kSoundUnitBytes)
            ZOLSOUND_PlayAudio(m_hSound, record->pBuf + zolp::rec::kPcmAudioDataOffset,
                               zolp::rec::kPcmAudioDataSize);
        else
            ZPlayWaveSound::Instance().write(record->pBuf, record->nLen);
    }
    zolp::debug_output(
        "音频解码线程退出------------------AAAAAAAAAAAAAAAAAAAAAAa-----------------\r\n");
}
