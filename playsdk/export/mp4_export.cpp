#include "playsdk/export/mp4_export.h"

#include <algorithm>
#include <cstdio>

#include "libs/voice/hi_voice.h"
#include "platform/debug_output.h"
#include "platform/output_file.h"
#include "playsdk/export/mp4_muxer.h"

namespace zolp::exporter {

// The muxer parses the parameter sets into the file's sample description, so they must be sets
// the decoder takes, and the first key frame must give a picture with them: damaged sets would be
// written as they are, or keep the parser busy without end.
bool check_parameter_sets(const ZOL_H264_Sdk& sdk, const unsigned char* key, size_t size,
                          VideoStreamInfo* video, std::string* error) {
    const AVCodecID id = video->coding == VideoCoding::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    auto fail = [&](const std::string& why) {
        *error = "the parameter sets of the first key frame do not decode: " + why;
        return false;
    };
    auto padded = [](const unsigned char* data, size_t n) {
        std::vector<unsigned char> bytes(data, data + n);
        bytes.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        return bytes;
    };
    AVFramePtr frame = sdk.MakeFrame();
    if (!frame) return fail("out of memory");
    if (video->coding == VideoCoding::kH265 && !video->parameter_sets.empty()) {
        // The sample description keeps every H.265 set, also those no slice uses: each is
        // decoded alone with every error an error, so a set the decoder would pass over is
        // refused too. (H.264's decoder takes a packet without a slice for an error then.)
        const AVCodec* codec = sdk.avcodec_find_decoder(id);
        AVCodecContextPtr strict(codec != nullptr ? sdk.avcodec_alloc_context3(codec) : nullptr,
                                 ZOL_AVCodecContextDeleter{&sdk});
        if (!strict) return fail("no decoder");
        strict->err_recognition |= AV_EF_EXPLODE;
        int rc = sdk.avcodec_open2(strict.get(), codec, nullptr);
        const std::vector<unsigned char> sets =
            padded(video->parameter_sets.data(), video->parameter_sets.size());
        if (rc >= 0)
            rc = sdk.DecodeVideo(strict.get(), sets.data(),
                                 static_cast<int>(video->parameter_sets.size()), frame.get(), true);
        if (rc < 0) return fail(sdk.ErrorText(rc));
    }
    std::string why;
    AVCodecContextPtr decoder = sdk.OpenDecoder(id, &why);
    if (!decoder) return fail(why);
    const std::vector<unsigned char> bytes = padded(key, size);
    const int rc =
        sdk.DecodeVideo(decoder.get(), bytes.data(), static_cast<int>(size), frame.get(), true);
    if (rc != 1 || frame->width <= 0 || frame->height <= 0)
        return fail(rc < 0 ? sdk.ErrorText(rc) : "no picture");
    // The picture's own size, whatever the file's head says.
    video->width = frame->width;
    video->height = frame->height;
    return true;
}

namespace {

// A unit kept while the export waits for its first key frame in the range, or for the sound
// that tells whether the file gets a sound stream.
struct HeldUnit {
    ExportUnit unit;
    std::vector<unsigned char> bytes;
};

// Video after the first picture within which sound must appear to get a sound stream.
constexpr int64_t kSoundLookAheadUs = 2000000;
// Pending units while waiting for the range's start, at most (a few groups of pictures).
constexpr size_t kMaxHeldBytes = 64u * 1024u * 1024u;
// Sound stamps are whole seconds: a file's sound may start this far after its pictures' end.
constexpr int64_t kSoundLeadSamples = kSoundRate;
// Sound held for the next picture, at most (ten seconds).
constexpr size_t kMaxWaitingSamples = 10 * kSoundRate;
// A gap of sound this short is always filled with silence.
constexpr int64_t kAlwaysFilledSamples = 60 * kSoundRate;

class Mp4Export {
public:
    Mp4Export(const std::vector<ExportInput>& inputs, uint32_t from, uint32_t to,
              Container container = Container::kMp4)
        : reader_(inputs),
          container_(container),
          from_us_(static_cast<int64_t>(from) * 1000000),
          to_us_(to == 0 ? INT64_MAX : static_cast<int64_t>(to) * 1000000) {
        HI_VOICE_DecReset(voice_, HI_VOICE_CODEC_ADPCM);
    }
    // One fragment of a stream: the stream's layout is fixed, the walk starts and ends at marks.
    Mp4Export(const std::vector<ExportInput>& inputs, const FragmentJob& job)
        : reader_(inputs), job_(&job), from_us_(0), to_us_(INT64_MAX) {
        HI_VOICE_DecReset(voice_, HI_VOICE_CODEC_ADPCM);
        origin_us_ = job.origin_us;
        video_ = job.video;
        sound_ = job.sound;
        sound_at_ = UsToSamples(job.start_us);
        pictures_end_us_ = job.start_us;
    }

    ExportResult RunFragment(const ByteSink& sink, std::string* error) {
        if (!sdk_.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport)) {
            *error = "the FFmpeg libraries do not load";
            return ExportResult::kFailed;
        }
        sink_ = sink;
        muxer_ = std::make_unique<Mp4Muxer>(sdk_);
        if (!reader_.Resume(job_->start)) {
            *error = "the file no longer reads as it did";
            return ExportResult::kFailed;
        }
        ExportResult result = Walk(nullptr, error);
        if (result == ExportResult::kWritten && !open_)
            *error = "the fragment's key frame is gone", result = ExportResult::kFailed;
        if (result == ExportResult::kWritten && !muxer_->FinishFragment(job_->end_us, error))
            result = ExportResult::kFailed;
        muxer_.reset();
        return result;
    }

    // `not_outputs`: every file the output may not be.
    ExportResult Run(const std::string& output, const std::vector<std::string>& not_outputs,
                     const std::function<bool(int)>& progress, Mp4ExportReport* report,
                     std::string* error) {
        if (!sdk_.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport)) {
            *error = "the FFmpeg libraries do not load";
            return ExportResult::kFailed;
        }
        // The muxer writes the temporary file, which replaces the output once finished.
        zolp::OutputFile file;
        if (!file.Open(output, not_outputs, error)) return ExportResult::kFailed;
        muxer_ = std::make_unique<Mp4Muxer>(sdk_);
        output_ = file.temp_path();
        ExportResult result = Walk(progress, error);
        if (result == ExportResult::kWritten && !open_)
            *error = "no picture lies in the range", result = ExportResult::kFailed;
        if (result == ExportResult::kWritten && !muxer_->Finish(error))
            result = ExportResult::kFailed;
        report->video_frames = muxer_->VideoFrames();
        report->sound_samples = muxer_->SoundSamples();
        report->missing_files = reader_.MissingFiles();
        TraceSoundRepairs();
        muxer_.reset();
        if (result == ExportResult::kWritten && !file.Commit(error)) result = ExportResult::kFailed;
        return result;
    }

private:
    ExportResult Walk(const std::function<bool(int)>& progress, std::string* error) {
        ExportUnit unit;
        int last_percent = -1;
        while ((job_ == nullptr || !reader_.Mark().Same(job_->end)) && reader_.Next(&unit)) {
            if (unit.video && unit.time_us >= to_us_) break;
            if (!Take(unit, error)) return ExportResult::kFailed;
            int percent = Percent(unit);
            if (progress && percent != last_percent) {
                last_percent = percent;
                if (!progress(percent)) return ExportResult::kCancelled;
            }
        }
        // Held pictures that all end before the range starts are not in it.
        bool reaches_range = false;
        for (const HeldUnit& h : held_)
            reaches_range =
                reaches_range || (h.unit.video && h.unit.time_us + 1000000 / h.unit.fps > from_us_);
        if (!open_ && reaches_range && !OpenAndFlush(error)) return ExportResult::kFailed;
        if (progress && last_percent != 100 && !progress(100)) return ExportResult::kCancelled;
        return ExportResult::kWritten;
    }

    int Percent(const ExportUnit& unit) const {
        if (to_us_ != INT64_MAX && origin_us_ >= 0 && unit.video) {
            const int64_t span = std::max<int64_t>(to_us_ - origin_us_, 1);
            return static_cast<int>(
                std::clamp<int64_t>((unit.time_us - origin_us_) * 100 / span, 0, 99));
        }
        const int64_t total = std::max<int64_t>(reader_.BytesTotal(), 1);
        return static_cast<int>(std::clamp<int64_t>(reader_.BytesDone() * 100 / total, 0, 99));
    }

    // Before the muxer is open, units are held: from the last key frame before the range up to
    // the range, then until sound shows (or the look-ahead passes).
    bool Take(const ExportUnit& unit, std::string* error) {
        if (unit.file_start) file_changed_ = true;
        if (open_) return Write(unit, error);
        if (job_ != nullptr) {
            // A fragment opens at its key frame, with the layout the stream fixed.
            if (!unit.video || !unit.key) return true;
            if (!muxer_->OpenFragment(sink_, video_, sound_, false, job_->number,
                                      UsToSamples(job_->start_us), error))
                return false;
            open_ = true;
            return Write(unit, error);
        }
        if (unit.video && unit.key && (origin_us_ < 0 || unit.time_us <= from_us_)) {
            // A newer key frame before the range's start replaces what was held.
            held_.clear();
            held_bytes_ = 0;
            origin_us_ = unit.time_us;
            video_.coding = unit.coding;
            video_.width = unit.width;
            video_.height = unit.height;
            video_.fps = unit.fps;
            video_.parameter_sets = parameter_sets_of(unit.data, unit.size, unit.coding);
        }
        if (origin_us_ < 0) return true;  // nothing before the first key frame is of use
        if (!unit.video && unit.time_us + 1000000 <= origin_us_) return true;
        Hold(unit);
        if (!unit.video) sound_ = true;
        const bool started = origin_us_ >= 0 && (unit.time_us >= from_us_);
        const bool decided =
            sound_ ||
            (unit.video && unit.time_us >= std::max(from_us_, origin_us_) + kSoundLookAheadUs);
        if ((started && decided) || held_bytes_ > kMaxHeldBytes) return OpenAndFlush(error);
        return true;
    }

    void Hold(const ExportUnit& unit) {
        HeldUnit held{unit, std::vector<unsigned char>(unit.data, unit.data + unit.size)};
        held_bytes_ += unit.size;
        held_.push_back(std::move(held));
    }

    bool CheckParameterSets(std::string* error) {
        for (const HeldUnit& h : held_)
            if (h.unit.video && h.unit.key)
                return check_parameter_sets(sdk_, h.bytes.data(), h.bytes.size(), &video_, error);
        return true;
    }

    bool OpenAndFlush(std::string* error) {
        if (!CheckParameterSets(error)) return false;
        if (!muxer_->Open(output_, video_, sound_, error, container_)) return false;
        open_ = true;
        std::vector<HeldUnit> held;
        held.swap(held_);
        for (HeldUnit& h : held) {
            h.unit.data = h.bytes.data();
            if (!Write(h.unit, error)) return false;
        }
        return true;
    }

    bool Write(const ExportUnit& unit, std::string* error) {
        if (unit.video) {
            const int64_t at_us = unit.time_us - origin_us_;
            // Sound waiting for this picture starts at its time at the latest.
            if (sound_waits_ && !PlaceWaitingSound(UsToSamples(at_us), error)) return false;
            const int64_t shown_us = 1000000 / std::max(unit.fps, 1);
            pictures_end_us_ = std::max(pictures_end_us_, at_us + shown_us);
            shown_us_ += shown_us;
            return muxer_->WriteVideo(unit.data, unit.size, unit.key, at_us, error);
        }
        int16_t pcm[HI_VOICE_MAX_SAMPLES];
        int16_t count = 0;
        if (unit.pcm) {
            count = static_cast<int16_t>(unit.size / 2);
            for (int i = 0; i < count; ++i)
                pcm[i] = static_cast<int16_t>(unit.data[2 * i] | (unit.data[2 * i + 1] << 8));
        } else if (HI_VOICE_DecodeFrame(voice_, unit.data, static_cast<int>(unit.size), pcm,
                                        &count) != 0) {
            ++bad_voice_;
            return true;  // a damaged voice frame is left out, as playing leaves it out
        }
        // Sound runs on from sample to sample; each file's first sound starts no earlier than
        // the file's own time, so a gap between files stays a gap for both streams.
        if (!sound_started_ || file_changed_) {
            sound_started_ = true;
            file_changed_ = false;
            const int64_t wanted = std::max(sound_at_, UsToSamples(unit.time_us - origin_us_));
            if (wanted > UsToSamples(pictures_end_us_) + kSoundLeadSamples) {
                // Stamped beyond every picture so far: the next picture tells whether the
                // footage really goes on there.
                if (sound_waits_) sound_left_out_ += static_cast<int64_t>(waiting_.size());
                sound_waits_ = true;
                waiting_at_ = wanted;
                waiting_.clear();
            } else if (!MoveSoundTo(wanted, error)) {
                return false;
            }
        }
        if (sound_waits_) {
            if (waiting_.size() + static_cast<size_t>(count) <= kMaxWaitingSamples)
                waiting_.insert(waiting_.end(), pcm, pcm + count);
            else
                sound_left_out_ += count;
            return true;
        }
        const int64_t at = sound_at_;
        sound_at_ += count;
        return muxer_->WriteSound(pcm, static_cast<size_t>(count), at, error);
    }

    // The waiting sound goes at its own time, or at the next picture's (sample `picture`) where
    // its stamp lies beyond that.
    bool PlaceWaitingSound(int64_t picture, std::string* error) {
        sound_waits_ = false;
        int64_t at = waiting_at_;
        if (at > picture + kSoundLeadSamples) {
            at = std::max(sound_at_, picture);
            ++sound_moved_;
        }
        if (!MoveSoundTo(at, error)) return false;
        std::vector<int16_t> waiting;
        waiting.swap(waiting_);
        const int64_t first = sound_at_;
        sound_at_ += static_cast<int64_t>(waiting.size());
        return waiting.empty() || muxer_->WriteSound(waiting.data(), waiting.size(), first, error);
    }

    // Sound goes on at sample `at`. A gap up to it is filled with silence, unless it is longer
    // than both the pictures' own time so far and a minute: that is more silence than the
    // footage holds pictures for, and the sound's time stamps jump over it instead.
    bool MoveSoundTo(int64_t at, std::string* error) {
        const int64_t gap = at - sound_at_;
        if (gap <= 0) return true;
        sound_at_ = at;
        if (gap <= std::max(UsToSamples(shown_us_), kAlwaysFilledSamples)) return true;
        ++gaps_skipped_;
        return muxer_->SkipSoundTo(at, error);
    }

    // Microseconds to sound samples, without overflow whatever the stamps.
    static int64_t UsToSamples(int64_t us) {
        return us / 1000000 * kSoundRate + us % 1000000 * kSoundRate / 1000000;
    }

    void TraceSoundRepairs() const {
        const int64_t left_out =
            sound_left_out_ + (sound_waits_ ? static_cast<int64_t>(waiting_.size()) : 0);
        if (sound_moved_ > 0 || left_out > 0)
            zolp::debug_printf(
                "export: sound stamped beyond the pictures follows them (%d moved to the next "
                "picture, %lld samples beyond the last one left out)\r\n",
                sound_moved_, static_cast<long long>(left_out));
        if (gaps_skipped_ > 0)
            zolp::debug_printf(
                "export: %d gaps in the sound longer than the pictures before them are left "
                "unfilled\r\n",
                gaps_skipped_);
    }

    ExportFrameReader reader_;
    const FragmentJob* job_ = nullptr;
    ByteSink sink_;
    ZOL_H264_Sdk sdk_;
    std::unique_ptr<Mp4Muxer> muxer_;
    Container container_ = Container::kMp4;
    std::string output_;
    int64_t from_us_;
    int64_t to_us_;
    int64_t origin_us_ = -1;
    VideoStreamInfo video_;
    bool open_ = false;
    bool sound_ = false;
    std::vector<HeldUnit> held_;
    size_t held_bytes_ = 0;
    unsigned char voice_[HI_VOICE_STATE_SIZE] = {};
    int64_t sound_at_ = 0;
    bool sound_started_ = false;
    bool file_changed_ = false;
    int bad_voice_ = 0;
    // How far the pictures written reach (their last end, from the first picture), and the
    // time they show together (pictures times their interval, gaps left out).
    int64_t pictures_end_us_ = 0;
    int64_t shown_us_ = 0;
    // Sound whose stamp lies beyond the pictures, held (at most kMaxWaitingSamples) until the
    // next picture places it.
    bool sound_waits_ = false;
    int64_t waiting_at_ = 0;
    std::vector<int16_t> waiting_;
    int sound_moved_ = 0;
    int64_t sound_left_out_ = 0;  // samples
    int gaps_skipped_ = 0;
};

}  // namespace

ExportResult remux_fragment(const std::vector<ExportInput>& inputs, const FragmentJob& job,
                            const ByteSink& sink, std::string* error) {
    Mp4Export run(inputs, job);
    return run.RunFragment(sink, error);
}

std::vector<std::string> input_paths(const std::vector<ExportInput>& inputs,
                                     const std::vector<std::string>& also) {
    std::vector<std::string> paths;
    for (const ExportInput& in : inputs) paths.push_back(in.path);
    paths.insert(paths.end(), also.begin(), also.end());
    return paths;
}

ExportResult export_mp4(const std::vector<ExportInput>& inputs, const std::string& output,
                        uint32_t from, uint32_t to, const std::function<bool(int)>& progress,
                        Mp4ExportReport* report, std::string* error,
                        const std::vector<std::string>& also_inputs, Container container) {
    Mp4ExportReport local_report;
    std::string local_error;
    if (report == nullptr) report = &local_report;
    if (error == nullptr) error = &local_error;
    *report = Mp4ExportReport();
    ExportResult result = ExportResult::kFailed;
    if (inputs.empty() || output.empty()) {
        *error = "nothing to export";
    } else if (to != 0 && to <= from) {
        *error = "the range ends before it starts";
    } else {
        Mp4Export run(inputs, from, to, container);
        result = run.Run(output, input_paths(inputs, also_inputs), progress, report, error);
    }
    if (result == ExportResult::kFailed)
        zolp::debug_printf("export: %s not written: %s\r\n", output.c_str(), error->c_str());
    return result;
}

}  // namespace zolp::exporter
