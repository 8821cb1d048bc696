/*
 * Plays a media file through one MediaSession, which holds the decoder table, demuxer, queues,
 * clock, renderer and the video and audio parts. OpenFile builds the session, Play starts its
 * threads through StartLocked, SetPos and FollowGroupTime move it through SeekLocked, and
 * StopLocked ends the threads before the session may go. Each start or seek takes a new serial_,
 * given alike to the state, queues and demuxer, which marks the old position off from the new.
 * Volume, scale, window and the sound switch are also kept in the player, so they can be set
 * without a file and carry over to the next one.
 */
#include "playsdk/media/media_decoder.h"

#include <algorithm>
#include <cmath>

#include "platform/debug_output.h"
#include "playsdk/media/media_session.h"

MediaDecoderLoader::MediaDecoderLoader() = default;
MediaDecoderLoader::~MediaDecoderLoader() = default;

// loaded_ takes the result of each call, so a failed one also withdraws an earlier success.
// directory_ receives the folder of the set found, which OpenFile later loads from.
bool MediaDecoderLoader::load(const char* directory) {
    zolp::debug_printf("MediaDecoderLoader::load(%s)\r\n", directory != nullptr ? directory : "");
    // The rule of every decoder loader: $ZOLP_DECODER_DIR, then `directory`, then the system's.
    loaded_ = sdk_.LoadFoundDecoder(directory, ZOL_LibrarySet::kMediaFile, &directory_);
    return loaded_;
}

void MediaDecoderLoader::init() {
    zolp::debug_output("MediaDecoderLoader::init\r\n");
    init_ = true;
}

void MediaDecoderLoader::uninit() {
    zolp::debug_output("MediaDecoderLoader::uninit\r\n");
    init_ = false;
}

void MediaDecoderLoader::unload() {
    zolp::debug_output("MediaDecoderLoader::unload\r\n");
    sdk_.UnloadDecoder();
    loaded_ = false;
}

MediaFilePlayer::MediaFilePlayer() = default;

MediaFilePlayer::~MediaFilePlayer() {
    // The session's threads work on its parts, so they must have ended before the members are
    // destroyed.
    CloseFile();
}

// The loader is not owned. OpenFile reads it, so it must stay alive as long as files may be
// opened; an open session has a decoder table of its own.
void MediaFilePlayer::setDecoderLoader(MediaDecoderLoader* loader) {
    std::lock_guard<std::mutex> lock(mutex_);
    loader_ = loader;
}

// The old file is closed before anything can fail, so a null path or a failed open leaves the
// player with no file.
int MediaFilePlayer::OpenFile(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    StopLocked();
    // The picture-time reader was built on the session's decoder table, so it goes before the
    // session.
    picture_times_.reset();
    session_.reset();
    if (path == nullptr) return 0;
    if (loader_ == nullptr || !loader_->IsLoaded() || !loader_->IsInitialised()) {
        zolp::debug_printf("MediaFilePlayer::OpenFile: no decoders to open %s\r\n", path);
        return 0;
    }
    // Built aside and moved to session_ only once the video has opened; each early return destroys
    // the half-built one.
    auto session = std::make_unique<MediaSession>();
    if (!session->sdk.LoadFromSource(loader_->Directory(), ZOL_LibrarySet::kMediaFile)) {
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
    // Trouble with the sound does not fail the open. has_audio stays false, and starts and seeks
    // then count the sound as ended from the outset.
    if (demuxer.AudioStream() != nullptr) {
        session->has_audio =
            session->audio.Open(demuxer.AudioStream(), demuxer.StartSeconds(), &why);
        if (!session->has_audio)
            zolp::debug_printf("MediaFilePlayer::OpenFile: %s plays without sound: %s\r\n", path,
                               why.c_str());
    }
    session->audio.SetVolume(volume_);
    session_ = std::move(session);
    path_ = path;
    start_pos_ = 0.0;
    rewind_ = false;
    return 1;
}

void MediaFilePlayer::CloseFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_) zolp::debug_output("MediaFilePlayer::CloseFile\r\n");
    StopLocked();
    picture_times_.reset();
    session_.reset();
}

int MediaFilePlayer::SetVideoWnd(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    if (session_) session_->renderer.SetWindow(window);
    return 1;
}

int MediaFilePlayer::Play() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_) return 0;
    if (playing_) {
        if (paused_) {
            paused_ = false;
            session_->clock.SetPaused(false);
            session_->audio.SetPaused(false);
        }
        return 1;
    }
    session_->renderer.SetWindow(window_);
    // The first Play after opening reads from the start without a seek. StartLocked then sets
    // rewind_, so a later Play seeks even to 0, as the demuxer has moved on.
    StartLocked(start_pos_, rewind_ || start_pos_ > 0);
    return 1;
}

// State, queues and clock are set up before any thread starts, so that none sees leftovers of the
// last run. Fraction 0.25 of an 80 s file gives target 20; fraction 0 gives -1, which stands for
// the first picture.
void MediaFilePlayer::StartLocked(double fraction, bool seek) {
    MediaSession& s = *session_;
    const double target = fraction > 0 ? fraction * DurationSeconds() : -1.0;
    const uint64_t serial = ++serial_;
    s.state.stop = false;
    s.state.video_ended = false;
    s.state.audio_ended = !s.has_audio;
    s.state.sound = sound_;
    s.state.scale = scale_;
    s.state.target = target;
    s.state.serial = serial;
    s.videoQueue.Flush(serial);
    s.audioQueue.Flush(serial);
    // The clock waits at the start position until the first picture is shown.
    s.clock.Hold();
    s.clock.Set(std::max(target, 0.0));
    s.clock.SetScale(scale_);
    s.clock.SetPaused(false);
    s.audio.SetPaused(false);
    // Asked for before the demuxer starts, so that reading begins at the target.
    if (seek) s.demuxer.Seek(std::max(target, 0.0), serial);
    s.demuxer.Start(&s.videoQueue, &s.audioQueue, serial);
    s.video.Start();
    if (s.has_audio) s.audio.Start();
    playing_ = true;
    paused_ = false;
    rewind_ = true;
}

void MediaFilePlayer::StopLocked() {
    // Leaving early on a stopped player also keeps the start_pos_ that SetPos chose for the next
    // Play.
    if (!session_ || !playing_) return;
    MediaSession& s = *session_;
    // The flag goes up first because the Stop calls count on it to end the threads. The sound
    // stream is closed only after its thread has stopped, since a running one could open it again.
    s.state.stop = true;
    s.demuxer.Stop();
    s.video.Stop();
    s.audio.Stop();
    s.audio.CloseStream();
    // A stopped player leaves its group: the next Play starts by itself.
    group_.reset();
    s.clock.Follow(nullptr, 0.0);
    playing_ = false;
    paused_ = false;
    start_pos_ = 0.0;
}

int MediaFilePlayer::Pause(int pause) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || !playing_) return 0;
    paused_ = pause != 0;
    session_->clock.SetPaused(paused_);
    session_->audio.SetPaused(paused_);
    return 1;
}

int MediaFilePlayer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    zolp::debug_output("MediaFilePlayer::Stop\r\n");
    if (!session_) return 0;
    StopLocked();
    // StopLocked returns early on a stopped player, so a position chosen by SetPos is dropped
    // here.
    start_pos_ = 0.0;
    return 1;
}

double MediaFilePlayer::GetScale() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scale_;
}

int MediaFilePlayer::SetScale(double scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(scale >= kMinScale && scale <= kMaxScale)) return 0;
    scale_ = scale;
    if (session_) {
        session_->state.scale = scale;
        session_->clock.SetScale(scale);
        // Away from normal speed the sound is muted; what is queued goes at once.
        if (scale != 1.0) session_->audio.Clear();
    }
    return 1;
}

double MediaFilePlayer::DurationSeconds() const {
    return session_ ? session_->demuxer.DurationSeconds() : 0.0;
}

int MediaFilePlayer::GetDuration(double* milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double d = DurationSeconds();
    if (milliseconds == nullptr || !(d > 0)) return 0;
    *milliseconds = d * 1000.0;
    return 1;
}

double MediaFilePlayer::GetPos() {
    std::lock_guard<std::mutex> lock(mutex_);
    const double d = DurationSeconds();
    if (!session_ || !(d > 0)) return 0.0;
    if (!playing_) return start_pos_;
    // In a group the clock can stand below 0 or run past the end, hence the clamp. 30 s into a 120
    // s file gives 0.25.
    return std::clamp(session_->clock.Now() / d, 0.0, 1.0);
}

int MediaFilePlayer::SetPos(double fraction) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double d = DurationSeconds();
    if (!session_ || !(d > 0) || !(fraction >= 0.0 && fraction <= 1.0)) return 0;
    // Only noted here: the next Play turns the fraction into seconds and seeks there.
    if (!playing_) {
        start_pos_ = fraction;
        return 1;
    }
    const double target = fraction * d;
    SeekLocked(target, target);
    return 1;
}

// target is the picture to show and clock_seconds the time to set. They differ only in a group,
// before the file's start or after its end.
void MediaFilePlayer::SeekLocked(double target, double clock_seconds) {
    MediaSession& s = *session_;
    const uint64_t serial = ++serial_;
    // Target before serial: a thread that sees the new serial finds its target.
    s.state.target = target;
    s.state.serial = serial;
    s.state.video_ended = false;
    s.state.audio_ended = !s.has_audio;
    // The queues and the sound are emptied before the demuxer is sent off, so that nothing of the
    // new position is thrown out with the old.
    s.videoQueue.Flush(serial);
    s.audioQueue.Flush(serial);
    s.audio.Clear();
    s.clock.Hold();
    s.clock.Set(clock_seconds);
    s.demuxer.Seek(std::max(target, 0.0), serial);
}

bool MediaFilePlayer::IsPlaying() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ && playing_;
}

// Changes the time source only. FollowGroupTime moves the picture, and GroupChanged brings the
// group's rate into state.scale.
int MediaFilePlayer::FollowGroup(std::shared_ptr<GroupClock> group, double start_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || !playing_) return 0;
    group_ = std::move(group);
    group_start_ms_ = start_ms;
    MediaSession& s = *session_;
    s.clock.Follow(group_, start_ms);
    if (!group_) {
        // Alone again: its own scale and pause.
        s.state.scale = scale_;
        s.clock.SetScale(scale_);
    }
    return 1;
}

int MediaFilePlayer::FollowGroupTime(double ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || !playing_ || !group_) return 0;
    // With group_start_ms_ 2000 and a 10 s file, ms 500 gives t -1.5 and target -1, and ms 15000
    // gives t 13 and target 10. The clock gets t unclipped both times, so it stays in step with
    // the group.
    const double t = (ms - group_start_ms_) / 1000.0;
    const double d = DurationSeconds();
    // Before the start the first picture waits for its time; past the end the last one shows.
    const double target = t < 0 ? -1.0 : (d > 0 ? std::min(t, d) : t);
    SeekLocked(target, t);
    paused_ = group_->Paused();
    session_->clock.SetPaused(paused_);
    session_->audio.SetPaused(paused_);
    return 1;
}

void MediaFilePlayer::GroupChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || !group_) return;
    MediaSession& s = *session_;
    const double rate = group_->Rate();
    // Compared before state.scale is overwritten: going from 1 to 2 clears the sound, while going
    // from 2 to 1, or a mere pause, leaves it alone.
    if (rate != s.state.scale.load() && rate != 1.0) s.audio.Clear();
    s.state.scale = rate;
    // WaitUntil works out its sleep from the group's pause and rate, so a sleeper must wake to
    // work it out again.
    s.clock.Wake();
}

bool MediaFilePlayer::GroupPicturesAround(int64_t ms, int64_t* before, int64_t* after) {
    *before = -1;
    *after = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || !playing_ || !group_) return false;
    // The reader is kept for later calls. A failed open leaves the pointer null, so the next call
    // tries again.
    if (!picture_times_) {
        // The playing demuxer reads on its own thread: the times come from a reader of their own.
        auto reader = std::make_unique<MediaDemuxer>(session_->sdk);
        std::string why;
        if (!reader->Open(path_.c_str(), &why)) {
            zolp::debug_printf("MediaFilePlayer: cannot read the picture times of %s: %s\r\n",
                               path_.c_str(), why.c_str());
            return false;
        }
        picture_times_ = std::move(reader);
    }
    // A picture at media time t lies at group time start + t; it is shown from the whole ms at
    // or just after that on (a thousandth of a ms is taken for rounding).
    const double start = group_start_ms_;
    // With start 1000, t 0.0334 lies at 1033.4 and gives 1034, while a time that comes out as
    // 1040.0000001 still gives 1040 and not 1041.
    auto to_ms = [start](double t) {
        return static_cast<int64_t>(std::ceil(start + t * 1000.0 - 1e-3));
    };
    picture_times_->PicturesAround((static_cast<double>(ms) - start) / 1000.0, ms, to_ms, before,
                                   after);
    return true;
}

int MediaFilePlayer::FrameIntervalMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_) return 40;
    // Cut down to whole ms, so 1/30 s gives 33. The floor of 1 keeps intervals under a millisecond
    // from becoming 0.
    return std::max(static_cast<int>(session_->demuxer.FrameInterval() * 1000.0), 1);
}

int MediaFilePlayer::Snap(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ && session_->renderer.Snap(path) ? 1 : 0;
}

int MediaFilePlayer::OpenSound() {
    std::lock_guard<std::mutex> lock(mutex_);
    sound_ = true;
    // The audio thread opens the stream by itself when it next plays.
    if (session_) session_->state.sound = true;
    return 1;
}

int MediaFilePlayer::CloseSound() {
    std::lock_guard<std::mutex> lock(mutex_);
    zolp::debug_output("MediaFilePlayer::CloseSound\r\n");
    sound_ = false;
    if (session_) {
        // The flag is cleared before the stream is closed; the other way round, the audio thread
        // could open it again in between.
        session_->state.sound = false;
        session_->audio.CloseStream();
    }
    return 1;
}

int MediaFilePlayer::SetVolume(unsigned long volume) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Capped before the cast: 0x10000 cut to 16 bits would be 0, silence instead of full volume.
    volume_ = static_cast<uint16_t>(std::min<unsigned long>(volume, 0xFFFF));
    if (session_) session_->audio.SetVolume(volume_);
    return 1;
}

std::string MediaFilePlayer::GetPath() {
    std::lock_guard<std::mutex> lock(mutex_);
    // path_ keeps its text after CloseFile, so the session decides whether it counts.
    return session_ ? path_ : std::string();
}

bool MediaFilePlayer::GetPictureSize(int* width, int* height) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_) return false;
    // Taken from the stream's parameters, so the size is known before any picture has been
    // decoded.
    const AVCodecParameters* par = session_->demuxer.VideoStream()->codecpar;
    *width = par->width;
    *height = par->height;
    return true;
}

std::string MediaFilePlayer::Describe() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ ? session_->demuxer.Describe() : std::string();
}

long MediaFilePlayer::PicturesShown() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count lives in the session, so it is back at 0 once the file is closed or another is
    // opened.
    return session_ ? session_->renderer.Shown() : 0;
}

long long MediaFilePlayer::ShownMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    const double t = session_ ? session_->video.ShownSeconds() : -1.0;
    // Rounded to the nearest ms, so 1.0417 s gives 1042. Having no file gives -1 as well.
    return t < 0 ? -1 : static_cast<long long>(std::llround(t * 1000.0));
}

long MediaFilePlayer::PicturesDropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ ? session_->video.Dropped() : 0;
}
