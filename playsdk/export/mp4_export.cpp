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
    Mp4Export(const std::vector<ExportInput>& inputs, uint32_t from, uint32_t to)
        : m_reader(inputs),
          m_nFromUs(static_cast<int64_t>(from) * 1000000),
          m_nToUs(to == 0 ? INT64_MAX : static_cast<int64_t>(to) * 1000000) {
        HI_VOICE_DecReset(m_voice, HI_VOICE_CODEC_ADPCM);
    }
    // One fragment of a stream: the stream's layout is fixed, the walk starts and ends at marks.
    Mp4Export(const std::vector<ExportInput>& inputs, const FragmentJob& job)
        : m_reader(inputs), m_pJob(&job), m_nFromUs(0), m_nToUs(INT64_MAX) {
        HI_VOICE_DecReset(m_voice, HI_VOICE_CODEC_ADPCM);
        m_nOriginUs = job.origin_us;
        m_video = job.video;
        m_bSound = job.sound;
        m_nSoundAt = UsToSamples(job.start_us);
        m_nPicturesEndUs = job.start_us;
    }

    ExportResult RunFragment(const ByteSink& sink, std::string* error) {
        if (!m_sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport)) {
            *error = "the FFmpeg libraries do not load";
            return ExportResult::kFailed;
        }
        m_sink = sink;
        m_pMuxer = std::make_unique<CMp4Muxer>(m_sdk);
        if (!m_reader.Resume(m_pJob->start)) {
            *error = "the file no longer reads as it did";
            return ExportResult::kFailed;
        }
        ExportResult result = Walk(nullptr, error);
        if (result == ExportResult::kWritten && !m_bOpen)
            *error = "the fragment's key frame is gone", result = ExportResult::kFailed;
        if (result == ExportResult::kWritten && !m_pMuxer->FinishFragment(m_pJob->end_us, error))
            result = ExportResult::kFailed;
        m_pMuxer.reset();
        return result;
    }

    // `not_outputs`: every file the output may not be.
    ExportResult Run(const std::string& output, const std::vector<std::string>& not_outputs,
                     const std::function<bool(int)>& progress, Mp4ExportReport* report,
                     std::string* error) {
        if (!m_sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport)) {
            *error = "the FFmpeg libraries do not load";
            return ExportResult::kFailed;
        }
        // The muxer writes the temporary file, which replaces the output once finished.
        zolp::OutputFile file;
        if (!file.Open(output, not_outputs, error)) return ExportResult::kFailed;
        m_pMuxer = std::make_unique<CMp4Muxer>(m_sdk);
        m_output = file.temp_path();
        ExportResult result = Walk(progress, error);
        if (result == ExportResult::kWritten && !m_bOpen)
            *error = "no picture lies in the range", result = ExportResult::kFailed;
        if (result == ExportResult::kWritten && !m_pMuxer->Finish(error))
            result = ExportResult::kFailed;
        report->video_frames = m_pMuxer->VideoFrames();
        report->sound_samples = m_pMuxer->SoundSamples();
        report->missing_files = m_reader.MissingFiles();
        TraceSoundRepairs();
        m_pMuxer.reset();
        if (result == ExportResult::kWritten && !file.Commit(error)) result = ExportResult::kFailed;
        return result;
    }

private:
    ExportResult Walk(const std::function<bool(int)>& progress, std::string* error) {
        ExportUnit unit;
        int last_percent = -1;
        while ((m_pJob == nullptr || !m_reader.Mark().Same(m_pJob->end)) && m_reader.Next(&unit)) {
            if (unit.video && unit.time_us >= m_nToUs) break;
            if (!Take(unit, error)) return ExportResult::kFailed;
            int percent = Percent(unit);
            if (progress && percent != last_percent) {
                last_percent = percent;
                if (!progress(percent)) return ExportResult::kCancelled;
            }
        }
        // Held pictures that all end before the range starts are not in it.
        bool reaches_range = false;
        for (const HeldUnit& h : m_held)
            reaches_range = reaches_range ||
                            (h.unit.video && h.unit.time_us + 1000000 / h.unit.fps > m_nFromUs);
        if (!m_bOpen && reaches_range && !OpenAndFlush(error)) return ExportResult::kFailed;
        if (progress && last_percent != 100 && !progress(100)) return ExportResult::kCancelled;
        return ExportResult::kWritten;
    }

    int Percent(const ExportUnit& unit) const {
        if (m_nToUs != INT64_MAX && m_nOriginUs >= 0 && unit.video) {
            const int64_t span = std::max<int64_t>(m_nToUs - m_nOriginUs, 1);
            return static_cast<int>(
                std::clamp<int64_t>((unit.time_us - m_nOriginUs) * 100 / span, 0, 99));
        }
        const int64_t total = std::max<int64_t>(m_reader.BytesTotal(), 1);
        return static_cast<int>(std::clamp<int64_t>(m_reader.BytesDone() * 100 / total, 0, 99));
    }

    // Before the muxer is open, units are held: from the last key frame before the range up to
    // the range, then until sound shows (or the look-ahead passes).
    bool Take(const ExportUnit& unit, std::string* error) {
        if (unit.file_start) m_bFileChanged = true;
        if (m_bOpen) return Write(unit, error);
        if (m_pJob != nullptr) {
            // A fragment opens at its key frame, with the layout the stream fixed.
            if (!unit.video || !unit.key) return true;
            if (!m_pMuxer->OpenFragment(m_sink, m_video, m_bSound, false, m_pJob->number,
                                        UsToSamples(m_pJob->start_us), error))
                return false;
            m_bOpen = true;
            return Write(unit, error);
        }
        if (unit.video && unit.key && (m_nOriginUs < 0 || unit.time_us <= m_nFromUs)) {
            // A newer key frame before the range's start replaces what was held.
            m_held.clear();
            m_nHeldBytes = 0;
            m_nOriginUs = unit.time_us;
            m_video.coding = unit.coding;
            m_video.width = unit.width;
            m_video.height = unit.height;
            m_video.fps = unit.fps;
            m_video.parameter_sets = parameter_sets_of(unit.data, unit.size, unit.coding);
        }
        if (m_nOriginUs < 0) return true;  // nothing before the first key frame is of use
        if (!unit.video && unit.time_us + 1000000 <= m_nOriginUs) return true;
        Hold(unit);
        if (!unit.video) m_bSound = true;
        const bool started = m_nOriginUs >= 0 && (unit.time_us >= m_nFromUs);
        const bool decided =
            m_bSound ||
            (unit.video && unit.time_us >= std::max(m_nFromUs, m_nOriginUs) + kSoundLookAheadUs);
        if ((started && decided) || m_nHeldBytes > kMaxHeldBytes) return OpenAndFlush(error);
        return true;
    }

    void Hold(const ExportUnit& unit) {
        HeldUnit held{unit, std::vector<unsigned char>(unit.data, unit.data + unit.size)};
        m_nHeldBytes += unit.size;
        m_held.push_back(std::move(held));
    }

    bool CheckParameterSets(std::string* error) {
        for (const HeldUnit& h : m_held)
            if (h.unit.video && h.unit.key)
                return check_parameter_sets(m_sdk, h.bytes.data(), h.bytes.size(), &m_video, error);
        return true;
    }

    bool OpenAndFlush(std::string* error) {
        if (!CheckParameterSets(error)) return false;
        if (!m_pMuxer->Open(m_output, m_video, m_bSound, error)) return false;
        m_bOpen = true;
        std::vector<HeldUnit> held;
        held.swap(m_held);
        for (HeldUnit& h : held) {
            h.unit.data = h.bytes.data();
            if (!Write(h.unit, error)) return false;
        }
        return true;
    }

    bool Write(const ExportUnit& unit, std::string* error) {
        if (unit.video) {
            const int64_t at_us = unit.time_us - m_nOriginUs;
            // Sound waiting for this picture starts at its time at the latest.
            if (m_bSoundWaits && !PlaceWaitingSound(UsToSamples(at_us), error)) return false;
            const int64_t shown_us = 1000000 / std::max(unit.fps, 1);
            m_nPicturesEndUs = std::max(m_nPicturesEndUs, at_us + shown_us);
            m_nShownUs += shown_us;
            return m_pMuxer->WriteVideo(unit.data, unit.size, unit.key, at_us, error);
        }
        int16_t pcm[HI_VOICE_MAX_SAMPLES];
        int16_t count = 0;
        if (unit.pcm) {
            count = static_cast<int16_t>(unit.size / 2);
            for (int i = 0; i < count; ++i)
                pcm[i] = static_cast<int16_t>(unit.data[2 * i] | (unit.data[2 * i + 1] << 8));
        } else if (HI_VOICE_DecodeFrame(m_voice, unit.data, static_cast<int>(unit.size), pcm,
                                        &count) != 0) {
            ++m_nBadVoice;
            return true;  // a damaged voice frame is left out, as playing leaves it out
        }
        // Sound runs on from sample to sample; each file's first sound starts no earlier than
        // the file's own time, so a gap between files stays a gap for both streams.
        if (!m_bSoundStarted || m_bFileChanged) {
            m_bSoundStarted = true;
            m_bFileChanged = false;
            const int64_t wanted = std::max(m_nSoundAt, UsToSamples(unit.time_us - m_nOriginUs));
            if (wanted > UsToSamples(m_nPicturesEndUs) + kSoundLeadSamples) {
                // Stamped beyond every picture so far: the next picture tells whether the
                // footage really goes on there.
                if (m_bSoundWaits) m_nSoundLeftOut += static_cast<int64_t>(m_waiting.size());
                m_bSoundWaits = true;
                m_nWaitingAt = wanted;
                m_waiting.clear();
            } else if (!MoveSoundTo(wanted, error)) {
                return false;
            }
        }
        if (m_bSoundWaits) {
            if (m_waiting.size() + static_cast<size_t>(count) <= kMaxWaitingSamples)
                m_waiting.insert(m_waiting.end(), pcm, pcm + count);
            else
                m_nSoundLeftOut += count;
            return true;
        }
        const int64_t at = m_nSoundAt;
        m_nSoundAt += count;
        return m_pMuxer->WriteSound(pcm, static_cast<size_t>(count), at, error);
    }

    // The waiting sound goes at its own time, or at the next picture's (sample `picture`) where
    // its stamp lies beyond that.
    bool PlaceWaitingSound(int64_t picture, std::string* error) {
        m_bSoundWaits = false;
        int64_t at = m_nWaitingAt;
        if (at > picture + kSoundLeadSamples) {
            at = std::max(m_nSoundAt, picture);
            ++m_nSoundMoved;
        }
        if (!MoveSoundTo(at, error)) return false;
        std::vector<int16_t> waiting;
        waiting.swap(m_waiting);
        const int64_t first = m_nSoundAt;
        m_nSoundAt += static_cast<int64_t>(waiting.size());
        return waiting.empty() ||
               m_pMuxer->WriteSound(waiting.data(), waiting.size(), first, error);
    }

    // Sound goes on at sample `at`. A gap up to it is filled with silence, unless it is longer
    // than both the pictures' own time so far and a minute: that is more silence than the
    // footage holds pictures for, and the sound's time stamps jump over it instead.
    bool MoveSoundTo(int64_t at, std::string* error) {
        const int64_t gap = at - m_nSoundAt;
        if (gap <= 0) return true;
        m_nSoundAt = at;
        if (gap <= std::max(UsToSamples(m_nShownUs), kAlwaysFilledSamples)) return true;
        ++m_nGapsSkipped;
        return m_pMuxer->SkipSoundTo(at, error);
    }

    // Microseconds to sound samples, without overflow whatever the stamps.
    static int64_t UsToSamples(int64_t us) {
        return us / 1000000 * kSoundRate + us % 1000000 * kSoundRate / 1000000;
    }

    void TraceSoundRepairs() const {
        const int64_t left_out =
            m_nSoundLeftOut + (m_bSoundWaits ? static_cast<int64_t>(m_waiting.size()) : 0);
        if (m_nSoundMoved > 0 || left_out > 0)
            zolp::debug_printf(
                "export: sound stamped beyond the pictures follows them (%d moved to the next "
                "picture, %lld samples beyond the last one left out)\r\n",
                m_nSoundMoved, static_cast<long long>(left_out));
        if (m_nGapsSkipped > 0)
            zolp::debug_printf(
                "export: %d gaps in the sound longer than the pictures before them are left "
                "unfilled\r\n",
                m_nGapsSkipped);
    }

    CExportFrameReader m_reader;
    const FragmentJob* m_pJob = nullptr;
    ByteSink m_sink;
    ZOL_H264_Sdk m_sdk;
    std::unique_ptr<CMp4Muxer> m_pMuxer;
    std::string m_output;
    int64_t m_nFromUs;
    int64_t m_nToUs;
    int64_t m_nOriginUs = -1;
    VideoStreamInfo m_video;
    bool m_bOpen = false;
    bool m_bSound = false;
    std::vector<HeldUnit> m_held;
    size_t m_nHeldBytes = 0;
    unsigned char m_voice[HI_VOICE_STATE_SIZE] = {};
    int64_t m_nSoundAt = 0;
    bool m_bSoundStarted = false;
    bool m_bFileChanged = false;
    int m_nBadVoice = 0;
    // How far the pictures written reach (their last end, from the first picture), and the
    // time they show together (pictures times their interval, gaps left out).
    int64_t m_nPicturesEndUs = 0;
    int64_t m_nShownUs = 0;
    // Sound whose stamp lies beyond the pictures, held (at most kMaxWaitingSamples) until the
    // next picture places it.
    bool m_bSoundWaits = false;
    int64_t m_nWaitingAt = 0;
    std::vector<int16_t> m_waiting;
    int m_nSoundMoved = 0;
    int64_t m_nSoundLeftOut = 0;  // samples
    int m_nGapsSkipped = 0;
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
                        const std::vector<std::string>& also_inputs) {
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
        Mp4Export run(inputs, from, to);
        result = run.Run(output, input_paths(inputs, also_inputs), progress, report, error);
    }
    if (result == ExportResult::kFailed)
        zolp::debug_printf("export: %s not written: %s\r\n", output.c_str(), error->c_str());
    return result;
}

}  // namespace zolp::exporter
