// Mp4Muxer: writes one MP4 file (or a Matroska or QuickTime file: the same streams in another
// container) through libavformat: the video access units as they come (no re-encoding) and
// 16 kHz mono sound encoded to AAC with FFmpeg's own encoder.
//
// Times are microseconds from the first picture. Each picture is held until the next one
// arrives, so its duration is the distance to the next; the last one lasts one frame interval.
// Sound that starts after the end of what was written is preceded by silence, so pictures and
// sound keep their places across a gap; the silence is encoded as it is made, a frame at a time.
// A gap the caller does not want filled is skipped: the sound's time stamps jump over it. One
// thread uses a muxer; every FFmpeg object is freed through the table it came from, which must
// outlive the muxer. The muxer leaves a half-written file in place: its caller removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playsdk/decode/zol_h264_sdk.h"
#include "playsdk/export/export_frames.h"

namespace zolp::exporter {

struct VideoStreamInfo {
    VideoCoding coding = VideoCoding::kH264;
    int width = 0;
    int height = 0;
    int fps = 25;
    std::vector<unsigned char> parameter_sets;  // Annex B, from the first key frame
};

// The parameter-set NAL units (H.264 SPS/PPS, H.265 VPS/SPS/PPS) of an Annex B access unit,
// each with a four-byte start code.
std::vector<unsigned char> parameter_sets_of(const unsigned char* data, size_t size,
                                             VideoCoding coding);

constexpr int kSoundRate = 16000;

// The container of a file: MP4, Matroska or QuickTime.
enum class Container { kMp4, kMatroska, kMov };

// Where a fragmented muxer's bytes go; false stops the muxer (the reader has gone).
using ByteSink = std::function<bool(const unsigned char* data, size_t size)>;

class Mp4Muxer {
public:
    explicit Mp4Muxer(const ZOL_H264_Sdk& sdk);
    ~Mp4Muxer();
    Mp4Muxer(const Mp4Muxer&) = delete;
    Mp4Muxer& operator=(const Mp4Muxer&) = delete;

    // Creates `path` (always as a local file, whatever the name looks like) in `container` with
    // a video stream and, with `sound`, an AAC stream, and writes the file head.
    bool Open(const std::string& path, const VideoStreamInfo& video, bool sound, std::string* error,
              Container container = Container::kMp4);
    // A fragmented MP4 stream instead of a file. With `head_only`, only its head (the init
    // segment: file type and the track descriptions) goes to `sink`, and the muxer is done; else
    // the head is left out and the pictures and sound written until FinishFragment become one
    // fragment (movie fragment and its media data), numbered `number` (from 1). Times stay those
    // the caller gives, counted from the stream's first picture; the sound starts at sample
    // `sound_start` (the encoder's priming before it is left out).
    bool OpenFragment(const ByteSink& sink, const VideoStreamInfo& video, bool sound,
                      bool head_only, int number, int64_t sound_start, std::string* error);
    // Ends the fragment: the last picture lasts up to `end_us` (one frame interval when
    // `end_us` lies before it), the sound encoder is emptied, and the fragment goes to the sink.
    bool FinishFragment(int64_t end_us, std::string* error);
    bool WriteVideo(const unsigned char* data, size_t size, bool key, int64_t time_us,
                    std::string* error);
    // `count` samples whose first lies at sample `at` (16 kHz, from the first picture); a gap
    // before `at` is filled with silence.
    bool WriteSound(const int16_t* samples, size_t count, int64_t at, std::string* error);
    // Moves the end of the sound to `at` without filling the gap: the sound frame begun is ended
    // with silence and the next one is stamped `at`.
    bool SkipSoundTo(int64_t at, std::string* error);
    // Writes what is held, the encoder's rest and the file index, and closes the file.
    bool Finish(std::string* error);

    int VideoFrames() const { return video_frames_; }
    int64_t SoundSamples() const { return sound_end_; }

private:
    struct FormatContextDeleter {
        const ZOL_H264_Sdk* sdk = nullptr;
        bool own_io = false;  // the context's I/O is ours (a sink), not a file FFmpeg opened
        void operator()(AVFormatContext* context) const;
    };
    bool Describe(const VideoStreamInfo& video, bool sound, Container container,
                  std::string* error);
    static int SinkWrite(void* opaque, uint8_t* data, int size);
    bool WritePending(int64_t duration_us, std::string* error);
    bool EncodeSound(bool flush, std::string* error);
    int SoundFrameSize() const;
    bool Fail(std::string* error, const std::string& what, int rc);

    const ZOL_H264_Sdk& sdk_;
    std::unique_ptr<AVFormatContext, FormatContextDeleter> format_;
    AVCodecContextPtr aac_;
    AVStream* video_stream_ = nullptr;
    AVStream* sound_stream_ = nullptr;
    bool header_written_ = false;
    // A fragmented stream: its sink, whether bytes go to it now, and the first sound sample.
    ByteSink sink_;
    bool forward_ = false;
    bool sink_failed_ = false;
    int64_t sound_start_ = 0;
    // The encoder's priming (the sound before `sound_start_`) is left out of the file.
    bool drop_priming_ = false;
    int fps_ = 25;
    // The picture held back until its duration is known.
    std::vector<unsigned char> pending_;
    bool pending_key_ = false;
    int64_t pending_us_ = -1;
    int video_frames_ = 0;
    // Sound samples not yet encoded (less than a frame between calls), the time of the first of
    // them and the time after the last, in samples.
    std::vector<float> sound_;
    int64_t sound_end_ = 0;
    int64_t sound_encoded_ = 0;
};

}  // namespace zolp::exporter
