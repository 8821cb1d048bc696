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
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const size_t at = i + 3;
        const int t = coding == VideoCoding::kH265 ? (data[at] >> 1) & 0x3f : data[at] & 0x1f;
        if (t != type) continue;
        int zeros = 0;
        for (size_t k = at; k < data.size(); ++k) {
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

std::string codecs_of(const VideoStreamInfo& video) {
    if (video.coding == VideoCoding::kH264) {
        const std::vector<unsigned char> sps = first_nal(video.parameter_sets, video.coding, 7);
        if (sps.size() < 4) return "avc1";
        char text[16];
        std::snprintf(text, sizeof(text), "avc1.%02x%02x%02x", sps[1], sps[2], sps[3]);
        return text;
    }
    // H.265: the profile, tier and level of the sequence parameter set, after its two-byte NAL
    // header and the byte of the set's id and sub-layers.
    const std::vector<unsigned char> sps = first_nal(video.parameter_sets, video.coding, 33);
    if (sps.size() < 3 + 12) return "hvc1";
    const unsigned char* ptl = sps.data() + 3;
    const unsigned space = ptl[0] >> 6, tier = (ptl[0] >> 5) & 1, profile = ptl[0] & 0x1f;
    uint32_t compat = 0;
    for (int i = 0; i < 4; ++i) compat = (compat << 8) | ptl[1 + i];
    uint32_t reversed = 0;
    for (int i = 0; i < 32; ++i)
        if (compat & (1u << i)) reversed |= 1u << (31 - i);
    std::string text = "hvc1.";
    if (space > 0) text += static_cast<char>('A' + space - 1);
    text += std::to_string(profile) + "." + hex(reversed, true) + "." + (tier ? "H" : "L") +
            std::to_string(ptl[11]);
    // The constraint bytes, trailing zero bytes left out.
    int last = 5;
    while (last >= 0 && ptl[5 + last] == 0) --last;
    for (int i = 0; i <= last; ++i) text += "." + hex(ptl[5 + i], true);
    return text;
}

bool CMp4Stream::Open(std::vector<ExportInput> inputs, uint32_t from, uint32_t to,
                      std::string* error) {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    *this = CMp4Stream();
    if (inputs.empty()) return *error = "nothing to stream", false;
    if (to != 0 && to <= from) return *error = "the range ends before it starts", false;
    const int64_t from_us = static_cast<int64_t>(from) * 1000000;
    const int64_t to_us = to == 0 ? INT64_MAX : static_cast<int64_t>(to) * 1000000;
    m_inputs = std::move(inputs);

    // The walk of the MP4 export's range rule: the origin is the last key frame at or before
    // `from` (or the first one after it), and the stream ends before the first picture at `to`.
    CExportFrameReader reader(m_inputs);
    ExportUnit unit;
    ReaderMark before = reader.Mark();
    bool origin = false, ended = false;
    std::vector<unsigned char> first_key;
    int64_t last_end_us = 0;
    while (reader.Next(&unit)) {
        if (unit.video && unit.time_us >= to_us) {
            m_end = before;
            ended = true;
            break;
        }
        if (unit.video && unit.key && (!origin || unit.time_us <= from_us)) {
            origin = true;
            m_nOriginUs = unit.time_us;
            m_fragments.assign(1, StreamFragment{0, 0, before});
            m_video.coding = unit.coding;
            m_video.width = unit.width;
            m_video.height = unit.height;
            m_video.fps = unit.fps;
            m_video.parameter_sets = parameter_sets_of(unit.data, unit.size, unit.coding);
            first_key.assign(unit.data, unit.data + unit.size);
            m_bSound = false;
            last_end_us = 0;
        } else if (origin && unit.video && unit.key &&
                   unit.time_us - m_nOriginUs >= m_fragments.back().start_us + kFragmentUs) {
            m_fragments.push_back(StreamFragment{unit.time_us - m_nOriginUs, 0, before});
        }
        if (origin && unit.video)
            last_end_us =
                std::max(last_end_us, unit.time_us - m_nOriginUs + 1000000 / std::max(unit.fps, 1));
        if (origin && !unit.video && unit.time_us + 1000000 > m_nOriginUs) m_bSound = true;
        before = reader.Mark();
    }
    if (!ended) m_end = reader.Mark();
    if (!origin) return *error = "no picture lies in the range", false;
    for (size_t i = 0; i < m_fragments.size(); ++i) {
        const int64_t next = i + 1 < m_fragments.size() ? m_fragments[i + 1].start_us : last_end_us;
        m_fragments[i].duration_us = std::max<int64_t>(next - m_fragments[i].start_us, 0);
    }
    m_nEndUs = std::max(last_end_us, m_fragments.back().start_us);

    ZOL_H264_Sdk sdk;
    if (!sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport))
        return *error = "the FFmpeg libraries do not load", false;
    if (!check_parameter_sets(sdk, first_key.data(), first_key.size(), &m_video, error)) {
        m_fragments.clear();
        return false;
    }
    return true;
}

std::string CMp4Stream::MimeType() const {
    return "video/mp4; codecs=\"" + codecs_of(m_video) + (m_bSound ? ",mp4a.40.2" : "") + "\"";
}

ExportResult CMp4Stream::WriteInit(const ByteSink& sink, std::string* error) const {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    if (m_fragments.empty()) return *error = "the stream is not open", ExportResult::kFailed;
    ZOL_H264_Sdk sdk;
    if (!sdk.LoadDefaultDecoder(nullptr, ZOL_LibrarySet::kExport))
        return *error = "the FFmpeg libraries do not load", ExportResult::kFailed;
    bool refused = false;
    const ByteSink watched = [&](const unsigned char* data, size_t size) {
        refused = !sink(data, size);
        return !refused;
    };
    CMp4Muxer muxer(sdk);
    if (muxer.OpenFragment(watched, m_video, m_bSound, true, 1, 0, error))
        return ExportResult::kWritten;
    return refused ? ExportResult::kCancelled : ExportResult::kFailed;
}

ExportResult CMp4Stream::WriteFragment(size_t index, const ByteSink& sink,
                                       std::string* error) const {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    if (index >= m_fragments.size()) return *error = "no such fragment", ExportResult::kFailed;
    FragmentJob job;
    job.start = m_fragments[index].mark;
    job.end = index + 1 < m_fragments.size() ? m_fragments[index + 1].mark : m_end;
    job.origin_us = m_nOriginUs;
    job.start_us = m_fragments[index].start_us;
    job.end_us = job.start_us + m_fragments[index].duration_us;
    job.video = m_video;
    job.sound = m_bSound;
    job.number = static_cast<int>(std::min<size_t>(index + 1, INT32_MAX));
    bool refused = false;
    const ByteSink watched = [&](const unsigned char* data, size_t size) {
        refused = !sink(data, size);
        return !refused;
    };
    const ExportResult result = remux_fragment(m_inputs, job, watched, error);
    if (result == ExportResult::kFailed && refused) return ExportResult::kCancelled;
    if (result == ExportResult::kFailed)
        zolp::debug_printf("stream: fragment %zu not made: %s\r\n", index, error->c_str());
    return result;
}

}  // namespace zolp::exporter
