#include "playsdk/media/media_decoder.h"

#include <algorithm>
#include <cmath>

#include "platform/debug_output.h"
#include "playsdk/media/media_session.h"

MediaDecoderLoader::MediaDecoderLoader() = default;
MediaDecoderLoader::~MediaDecoderLoader() = default;

bool MediaDecoderLoader::load(const char* directory) {
    zolp::debug_printf("MediaDecoderLoader::load(%s)\r\n", directory != nullptr ? directory : "");
    // The rule of every decoder loader: $ZOLP_DECODER_DIR, then `directory`, then the system's.
    m_bLoaded = m_sdk.LoadFoundDecoder(directory, ZOL_LibrarySet::kMediaFile, &m_strDir);
    return m_bLoaded;
}

void MediaDecoderLoader::init() {
    zolp::debug_output("MediaDecoderLoader::init\r\n");
    m_bInit = true;
}

void MediaDecoderLoader::uninit() {
    zolp::debug_output("MediaDecoderLoader::uninit\r\n");
    m_bInit = false;
}

void MediaDecoderLoader::unload() {
    zolp::debug_output("MediaDecoderLoader::unload\r\n");
    m_sdk.UnloadDecoder();
    m_bLoaded = false;
}

MediaFilePlayer::MediaFilePlayer() = default;

MediaFilePlayer::~MediaFilePlayer() {
    CloseFile();
}

void MediaFilePlayer::setDecoderLoader(MediaDecoderLoader* loader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pLoader = loader;
}

int MediaFilePlayer::OpenFile(const char* path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    StopLocked();
    m_pPictureTimes.reset();
    m_pSession.reset();
    if (path == nullptr) return 0;
    if (m_pLoader == nullptr || !m_pLoader->IsLoaded() || !m_pLoader->IsInitialised()) {
        zolp::debug_printf("MediaFilePlayer::OpenFile: no decoders to open %s\r\n", path);
        return 0;
    }
    auto session = std::make_unique<MediaSession>();
    if (!session->sdk.LoadFromSource(m_pLoader->Directory(), ZOL_LibrarySet::kMediaFile)) {
        zolp::debug_printf("MediaFilePlayer::OpenFile: cannot load the decoders for %s\r\n", path);
        return 0;
    }
    std::string why;
    if (!session->demuxer.Open(path, &why)) {
        zolp::debug_printf("MediaFilePlayer::OpenFile: cannot open %s: %s\r\n", path, why.c_str());
        return 0;
    }
    MediaDemuxer& demuxer = session->demuxer;
    if (!session->video.Open(demuxer.VideoStream(), demuxer.StartSeconds(), demuxer.FrameInterval(),
                             &why)) {
        zolp::debug_printf("MediaFilePlayer::OpenFile: cannot play %s: %s\r\n", path, why.c_str());
        return 0;
    }
    if (demuxer.AudioStream() != nullptr) {
        session->bHasAudio =
            session->audio.Open(demuxer.AudioStream(), demuxer.StartSeconds(), &why);
        if (!session->bHasAudio)
            zolp::debug_printf("MediaFilePlayer::OpenFile: %s plays without sound: %s\r\n", path,
                               why.c_str());
    }
    session->audio.SetVolume(m_nVolume);
    m_pSession = std::move(session);
    m_strPath = path;
    m_dStartPos = 0.0;
    m_bRewind = false;
    return 1;
}

void MediaFilePlayer::CloseFile() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pSession) zolp::debug_output("MediaFilePlayer::CloseFile\r\n");
    StopLocked();
    m_pPictureTimes.reset();
    m_pSession.reset();
}

int MediaFilePlayer::SetVideoWnd(HWND hWnd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hWnd = hWnd;
    if (m_pSession) m_pSession->renderer.SetWindow(hWnd);
    return 1;
}

int MediaFilePlayer::Play() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession) return 0;
    if (m_bPlaying) {
        if (m_bPaused) {
            m_bPaused = false;
            m_pSession->clock.SetPaused(false);
            m_pSession->audio.SetPaused(false);
        }
        return 1;
    }
    m_pSession->renderer.SetWindow(m_hWnd);
    StartLocked(m_dStartPos, m_bRewind || m_dStartPos > 0);
    return 1;
}

void MediaFilePlayer::StartLocked(double fraction, bool seek) {
    MediaSession& s = *m_pSession;
    const double target = fraction > 0 ? fraction * DurationSeconds() : -1.0;
    const uint64_t serial = ++m_nSerial;
    s.state.bStop = false;
    s.state.bVideoEnded = false;
    s.state.bAudioEnded = !s.bHasAudio;
    s.state.bSound = m_bSound;
    s.state.dScale = m_dScale;
    s.state.dTarget = target;
    s.state.nSerial = serial;
    s.videoQueue.Flush(serial);
    s.audioQueue.Flush(serial);
    // The clock waits at the start position until the first picture is shown.
    s.clock.Hold();
    s.clock.Set(std::max(target, 0.0));
    s.clock.SetScale(m_dScale);
    s.clock.SetPaused(false);
    s.audio.SetPaused(false);
    if (seek) s.demuxer.Seek(std::max(target, 0.0), serial);
    s.demuxer.Start(&s.videoQueue, &s.audioQueue, serial);
    s.video.Start();
    if (s.bHasAudio) s.audio.Start();
    m_bPlaying = true;
    m_bPaused = false;
    m_bRewind = true;
}

void MediaFilePlayer::StopLocked() {
    if (!m_pSession || !m_bPlaying) return;
    MediaSession& s = *m_pSession;
    s.state.bStop = true;
    s.demuxer.Stop();
    s.video.Stop();
    s.audio.Stop();
    s.audio.CloseStream();
    // A stopped player leaves its group: the next Play starts by itself.
    m_pGroup.reset();
    s.clock.Follow(nullptr, 0.0);
    m_bPlaying = false;
    m_bPaused = false;
    m_dStartPos = 0.0;
}

int MediaFilePlayer::Pause(int pause) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession || !m_bPlaying) return 0;
    m_bPaused = pause != 0;
    m_pSession->clock.SetPaused(m_bPaused);
    m_pSession->audio.SetPaused(m_bPaused);
    return 1;
}

int MediaFilePlayer::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    zolp::debug_output("MediaFilePlayer::Stop\r\n");
    if (!m_pSession) return 0;
    StopLocked();
    m_dStartPos = 0.0;
    return 1;
}

double MediaFilePlayer::GetScale() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dScale;
}

int MediaFilePlayer::SetScale(double scale) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!(scale >= kMinScale && scale <= kMaxScale)) return 0;
    m_dScale = scale;
    if (m_pSession) {
        m_pSession->state.dScale = scale;
        m_pSession->clock.SetScale(scale);
        // Away from normal speed the sound is muted; what is queued goes at once.
        if (scale != 1.0) m_pSession->audio.Clear();
    }
    return 1;
}

double MediaFilePlayer::DurationSeconds() const {
    return m_pSession ? m_pSession->demuxer.DurationSeconds() : 0.0;
}

int MediaFilePlayer::GetDuration(double* milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double d = DurationSeconds();
    if (milliseconds == nullptr || !(d > 0)) return 0;
    *milliseconds = d * 1000.0;
    return 1;
}

double MediaFilePlayer::GetPos() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double d = DurationSeconds();
    if (!m_pSession || !(d > 0)) return 0.0;
    if (!m_bPlaying) return m_dStartPos;
    return std::clamp(m_pSession->clock.Now() / d, 0.0, 1.0);
}

int MediaFilePlayer::SetPos(double fraction) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double d = DurationSeconds();
    if (!m_pSession || !(d > 0) || !(fraction >= 0.0 && fraction <= 1.0)) return 0;
    if (!m_bPlaying) {
        m_dStartPos = fraction;
        return 1;
    }
    const double target = fraction * d;
    SeekLocked(target, target);
    return 1;
}

void MediaFilePlayer::SeekLocked(double target, double clock_seconds) {
    MediaSession& s = *m_pSession;
    const uint64_t serial = ++m_nSerial;
    // Target before serial: a thread that sees the new serial finds its target.
    s.state.dTarget = target;
    s.state.nSerial = serial;
    s.state.bVideoEnded = false;
    s.state.bAudioEnded = !s.bHasAudio;
    s.videoQueue.Flush(serial);
    s.audioQueue.Flush(serial);
    s.audio.Clear();
    s.clock.Hold();
    s.clock.Set(clock_seconds);
    s.demuxer.Seek(std::max(target, 0.0), serial);
}

bool MediaFilePlayer::IsPlaying() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession && m_bPlaying;
}

int MediaFilePlayer::FollowGroup(std::shared_ptr<CGroupClock> group, double start_ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession || !m_bPlaying) return 0;
    m_pGroup = std::move(group);
    m_dGroupStartMs = start_ms;
    MediaSession& s = *m_pSession;
    s.clock.Follow(m_pGroup, start_ms);
    if (!m_pGroup) {
        // Alone again: its own scale and pause.
        s.state.dScale = m_dScale;
        s.clock.SetScale(m_dScale);
    }
    return 1;
}

int MediaFilePlayer::FollowGroupTime(double ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession || !m_bPlaying || !m_pGroup) return 0;
    const double t = (ms - m_dGroupStartMs) / 1000.0;
    const double d = DurationSeconds();
    // Before the start the first picture waits for its time; past the end the last one shows.
    const double target = t < 0 ? -1.0 : (d > 0 ? std::min(t, d) : t);
    SeekLocked(target, t);
    m_bPaused = m_pGroup->Paused();
    m_pSession->clock.SetPaused(m_bPaused);
    m_pSession->audio.SetPaused(m_bPaused);
    return 1;
}

void MediaFilePlayer::GroupChanged() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession || !m_pGroup) return;
    MediaSession& s = *m_pSession;
    const double rate = m_pGroup->Rate();
    if (rate != s.state.dScale.load() && rate != 1.0) s.audio.Clear();
    s.state.dScale = rate;
    s.clock.Wake();
}

bool MediaFilePlayer::GroupPicturesAround(int64_t ms, int64_t* before, int64_t* after) {
    *before = -1;
    *after = -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession || !m_bPlaying || !m_pGroup) return false;
    if (!m_pPictureTimes) {
        // The playing demuxer reads on its own thread: the times come from a reader of their own.
        auto reader = std::make_unique<MediaDemuxer>(m_pSession->sdk);
        std::string why;
        if (!reader->Open(m_strPath.c_str(), &why)) {
            zolp::debug_printf("MediaFilePlayer: cannot read the picture times of %s: %s\r\n",
                               m_strPath.c_str(), why.c_str());
            return false;
        }
        m_pPictureTimes = std::move(reader);
    }
    // A picture at media time t lies at group time start + t; it is shown from the whole ms at
    // or just after that on (a thousandth of a ms is taken for rounding).
    const double start = m_dGroupStartMs;
    auto to_ms = [start](double t) {
        return static_cast<int64_t>(std::ceil(start + t * 1000.0 - 1e-3));
    };
    m_pPictureTimes->PicturesAround((static_cast<double>(ms) - start) / 1000.0, ms, to_ms, before,
                                    after);
    return true;
}

int MediaFilePlayer::FrameIntervalMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession) return 40;
    return std::max(static_cast<int>(m_pSession->demuxer.FrameInterval() * 1000.0), 1);
}

int MediaFilePlayer::Snap(const char* path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession && m_pSession->renderer.Snap(path) ? 1 : 0;
}

int MediaFilePlayer::OpenSound() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSound = true;
    if (m_pSession) m_pSession->state.bSound = true;
    return 1;
}

int MediaFilePlayer::CloseSound() {
    std::lock_guard<std::mutex> lock(m_mutex);
    zolp::debug_output("MediaFilePlayer::CloseSound\r\n");
    m_bSound = false;
    if (m_pSession) {
        m_pSession->state.bSound = false;
        m_pSession->audio.CloseStream();
    }
    return 1;
}

int MediaFilePlayer::SetVolume(unsigned long volume) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nVolume = static_cast<uint16_t>(std::min<unsigned long>(volume, 0xFFFF));
    if (m_pSession) m_pSession->audio.SetVolume(m_nVolume);
    return 1;
}

std::string MediaFilePlayer::GetPath() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession ? m_strPath : std::string();
}

bool MediaFilePlayer::GetPictureSize(int* width, int* height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pSession) return false;
    const AVCodecParameters* par = m_pSession->demuxer.VideoStream()->codecpar;
    *width = par->width;
    *height = par->height;
    return true;
}

std::string MediaFilePlayer::Describe() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession ? m_pSession->demuxer.Describe() : std::string();
}

long MediaFilePlayer::PicturesShown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession ? m_pSession->renderer.Shown() : 0;
}

long long MediaFilePlayer::ShownMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double t = m_pSession ? m_pSession->video.ShownSeconds() : -1.0;
    return t < 0 ? -1 : static_cast<long long>(std::llround(t * 1000.0));
}

long MediaFilePlayer::PicturesDropped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession ? m_pSession->video.Dropped() : 0;
}
