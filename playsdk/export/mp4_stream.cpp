/*
 * Lays a time range of recorded inputs out as an MP4 head and a list of fragments that can each be
 * made on demand. Open walks the inputs once: it picks the origin picture, notes a reader mark
 * where each fragment starts, and gathers the video description and whether there is sound.
 * WriteInit and WriteFragment change none of this, so fragments can be asked for in any order once
 * Open has succeeded. Both report a sink that refuses bytes as cancelled, apart from real
 * failures.
 */
#include "playsdk/export/mp4_stream.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/debug_output.h"

namespace zolp::exporter {

namespace {

// The payload of the first NAL unit of `type` (its header included) in Annex B `data`, with
// emulation-prevention bytes taken out; empty when there is none.
std::vector<unsigned char> first_nal(const std::vector<unsigned char>& data, VideoCoding coding,
                                     int type) {
    std::vector<unsigned char> out;
    // The bound leaves room for the header byte after the start code.
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const size_t at = i + 3;
        const int t = coding == VideoCoding::kH265 ? (data[at] >> 1) & 0x3f : data[at] & 0x1f;
        if (t != type) continue;
        int zeros = 0;
        for (size_t k = at; k < data.size(); ++k) {
            // A 3 after two zeros is only an escape: 00 00 03 01 yields 00 00 01. The count
            // restarts, as the zeros before it no longer matter.
            if (zeros >= 2 && data[k] == 3) {
                zeros = 0;
                continue;
            }
            if (zeros >= 2 && data[k] <= 1) break;  // the next start code
            zeros = data[k] == 0 ? zeros + 1 : 0;
            out.push_back(data[k]);
        }
        break;
    }
    return out;
}

std::string hex(unsigned value, bool upper = false) {
    char text[16];
    std::snprintf(text, sizeof(text), upper ? "%X" : "%x", value);
    return text;
}

}  // namespace

// Builds the codec string that players expect in a MIME type. When the sequence parameter set is
// absent or too short, only the bare sample entry name is returned.
std::string codecs_of(const VideoStreamInfo& video) {
    if (video.coding == VideoCoding::kH264) {
        const std::vector<unsigned char> sps = first_nal(video.parameter_sets, video.coding, 7);
        if (sps.size() < 4) return "avc1";
        char text[16];
        // Byte 0 is the NAL header; the next three are the profile, constraint flags and level. A
        // set starting 67 64 00 1f gives "avc1.64001f".
        std::snprintf(text, sizeof(text), "avc1.%02x%02x%02x", sps[1], sps[2], sps[3]);
        return text;
    }
    // H.265: the profile, tier and level of the sequence parameter set, after its two-byte NAL
    // header and the byte of the set's id and sub-layers.
    const std::vector<unsigned char> sps = first_nal(video.parameter_sets, video.coding, 33);
    // Twelve bytes are read after the first three: one for space, tier and profile, four of
    // compatibility flags, six of constraints and one for the level.
    if (sps.size() < 3 + 12) return "hvc1";
    const unsigned char* ptl = sps.data() + 3;
    const unsigned space = ptl[0] >> 6, tier = (ptl[0] >> 5) & 1, profile = ptl[0] & 0x1f;
    uint32_t compat = 0;
    for (int i = 0; i < 4; ++i) compat = (compat << 8) | ptl[1 + i];
    uint32_t reversed = 0;
    // The string wants the compatibility flags in reverse bit order: 0x60000000 becomes 6.
    for (int i = 0; i < 32; ++i)
        if (compat & (1u << i)) reversed |= 1u << (31 - i);
    std::string text = "hvc1.";
    if (space > 0) text += static_cast<char>('A' + space - 1);
    // With profile 1, those flags, the low tier and level byte 93, the text so far is
    // "hvc1.1.6.L93".
    text += std::to_string(profile) + "." + hex(reversed, true) + "." + (tier ? "H" : "L") +
            std::to_string(ptl[11]);
    // The constraint bytes, trailing zero bytes left out.
    int last = 5;
    while (last >= 0 && ptl[5 + last] == 0) --last;
    // A zero byte between others stays as ".0"; constraints of B0 followed by five zeros add just
    // ".B0".
    for (int i = 0; i <= last; ++i) text += "." + hex(ptl[5 + i], true);
    return text;
}

bool Mp4Stream::Open(std::vector<ExportInput> inputs, uint32_t from, uint32_t to,
                     std::string* error) {
    std::string local_error;
    // Lets the code below write a reason without testing for null each time.
    if (error == nullptr) error = &local_error;
    *this = Mp4Stream();
    if (inputs.empty()) return *error = "nothing to stream", false;
    if (to != 0 && to <= from) return *error = "the range ends before it starts", false;
    const int64_t from_us = static_cast<int64_t>(from) * 1000000;
    // Zero for `to` means no end.
    const int64_t to_us = to == 0 ? INT64_MAX : static_cast<int64_t>(to) * 1000000;
    inputs_ = std::move(inputs);

    // The walk of the MP4 export's range rule: the origin is the last key frame at or before
    // `from` (or the first one after it), and the stream ends before the first picture at `to`.
    ExportFrameReader reader(inputs_);
    ExportUnit unit;
    // Taken ahead of each read, so it marks the place just before the unit in hand; a fragment can
    // then start with its own key frame.
    ReaderMark before = reader.Mark();
    bool origin = false, ended = false;
    std::vector<unsigned char> first_key;
    int64_t last_end_us = 0;
    while (reader.Next(&unit)) {
        if (unit.video && unit.time_us >= to_us) {
            end_ = before;
            ended = true;
            break;
        }
        // Each later key frame up to `from` starts everything over. With `from` at 10 seconds and
        // key frames at 4, 8 and 12, the origin moves from 4 to 8 and stays there.
        if (unit.video && unit.key && (!origin || unit.time_us <= from_us)) {
            origin = true;
            origin_us_ = unit.time_us;
            fragments_.assign(1, StreamFragment{0, 0, before});
            video_.coding = unit.coding;
            video_.width = unit.width;
            video_.height = unit.height;
            video_.fps = unit.fps;
            video_.parameter_sets = parameter_sets_of(unit.data, unit.size, unit.coding);
            first_key.assign(unit.data, unit.data + unit.size);
            // Sound and end time found so far belonged to the earlier origin.
            sound_ = false;
            last_end_us = 0;
        } else if (origin && unit.video && unit.key &&
                   unit.time_us - origin_us_ >= fragments_.back().start_us + kFragmentUs) {
            // A fragment starts only at a key frame, so it can be decoded without the one before.
            // Its duration stays 0 until the next start is known.
            fragments_.push_back(StreamFragment{unit.time_us - origin_us_, 0, before});
        }
        if (origin && unit.video)
            last_end_us =
                std::max(last_end_us, unit.time_us - origin_us_ + 1000000 / std::max(unit.fps, 1));
        // Sound that begins less than a second before the origin still counts.
        if (origin && !unit.video && unit.time_us + 1000000 > origin_us_) sound_ = true;
        before = reader.Mark();
    }
    if (!ended) end_ = reader.Mark();
    // As in the export, pictures that all end before the range starts are not in it.
    if (!origin || origin_us_ + last_end_us <= from_us)
        return *error = "no picture lies in the range", false;
    // Each fragment lasts until the next one starts, so they join without gaps: starts of 0 and
    // 4000000 with an end of 7000000 give 4000000 and 3000000.
    for (size_t i = 0; i < fragments_.size(); ++i) {
        const int64_t next = i + 1 < fragments_.size() ? fragments_[i + 1].start_us : last_end_us;
        fragments_[i].duration_us = std::max<int64_t>(next - fragments_[i].start_us, 0);
    }
    end_us_ = std::max(last_end_us, fragments_.back().start_us);

    ZOL_H264_Sdk sdk;
    if (!sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport))
        return *error = "the FFmpeg libraries do not load", false;
    if (!check_parameter_sets(sdk, first_key.data(), first_key.size(), &video_, error)) {
        // An empty list is what WriteInit and WriteFragment take as a stream that is not open.
        fragments_.clear();
        return false;
    }
    return true;
}

std::string Mp4Stream::MimeType() const {
    // "mp4a.40.2" stands for AAC-LC and is named only if Open met sound, the same flag that gives
    // the head its sound track.
    return "video/mp4; codecs=\"" + codecs_of(video_) + (sound_ ? ",mp4a.40.2" : "") + "\"";
}

ExportResult Mp4Stream::WriteInit(const ByteSink& sink, std::string* error) const {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    if (fragments_.empty()) return *error = "the stream is not open", ExportResult::kFailed;
    ZOL_H264_Sdk sdk;
    if (!sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport))
        return *error = "the FFmpeg libraries do not load", ExportResult::kFailed;
    bool refused = false;
    // The muxer reports just false for any failure, so this wrapper remembers whether the sink was
    // the cause.
    const ByteSink watched = [&](const unsigned char* data, size_t size) {
        refused = !sink(data, size);
        return !refused;
    };
    Mp4Muxer muxer(sdk);
    if (muxer.OpenFragment(watched, video_, sound_, true, 1, 0, error))
        return ExportResult::kWritten;
    return refused ? ExportResult::kCancelled : ExportResult::kFailed;
}

ExportResult Mp4Stream::WriteFragment(size_t index, const ByteSink& sink,
                                      std::string* error) const {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    if (index >= fragments_.size()) return *error = "no such fragment", ExportResult::kFailed;
    FragmentJob job;
    job.start = fragments_[index].mark;
    // The end is the next fragment's starting mark, so no unit is left between two fragments; the
    // last one stops where Open's walk ended.
    job.end = index + 1 < fragments_.size() ? fragments_[index + 1].mark : end_;
    job.origin_us = origin_us_;
    job.start_us = fragments_[index].start_us;
    job.end_us = job.start_us + fragments_[index].duration_us;
    job.video = video_;
    job.sound = sound_;
    // Numbers count from 1, and the limit keeps the conversion to int from overflowing.
    job.number = static_cast<int>(std::min<size_t>(index + 1, INT32_MAX));
    bool refused = false;
    const ByteSink watched = [&](const unsigned char* data, size_t size) {
        refused = !sink(data, size);
        return !refused;
    };
    const ExportResult result = remux_fragment(inputs_, job, watched, error);
    // Tested before the log line below, so a reader that went away is not logged as a failed
    // fragment.
    if (result == ExportResult::kFailed && refused) return ExportResult::kCancelled;
    if (result == ExportResult::kFailed)
        zolp::debug_printf("stream: fragment %zu not made: %s\r\n", index, error->c_str());
    return result;
}

}  // namespace zolp::exporter
