#include "playsdk/export/export_frames.h"

#include <algorithm>
#include <utility>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/source/block_file_source.h"
#include "playsdk/source/recording_source.h"

namespace zolp::exporter {

namespace {

// Where the frame times and the walked intervals part by more than this, the frame's own
// second is taken.
constexpr int64_t kResyncUs = 1000000;
constexpr int64_t kMaxStepUs = 10 * 1000000;

}  // namespace

VideoCoding coding_of_access_unit(const unsigned char* data, size_t size) {
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const unsigned char b0 = data[i + 3], b1 = data[i + 4];
        const int type = (b0 >> 1) & 0x3f;
        // An H.265 header: forbidden bit clear, a temporal id, and a parameter set, access
        // unit delimiter, SEI or random-access slice type. None of these reads as the H.264
        // units that start a key frame (SPS, PPS, IDR with nal_ref_idc 3, AUD, SEI).
        const bool h265_type =
            (type >= 16 && type <= 21) || (type >= 32 && type <= 35) || type == 39 || type == 40;
        if ((b0 & 0x80) == 0 && (b1 & 7) != 0 && h265_type) return VideoCoding::kH265;
        return VideoCoding::kH264;
    }
    return VideoCoding::kH264;
}

CExportFrameReader::CExportFrameReader(std::vector<ExportInput> inputs)
    : m_inputs(std::move(inputs)) {
    // Progress counts the frame data: a block file's sparse stretch before its track is not
    // walked.
    for (const ExportInput& in : m_inputs) {
        int fd = zolp::file_open_read(in.path.c_str());
        if (fd < 0) continue;
        const int64_t size = zolp::file_size(fd);
        zolp::block::BlockFileLayout layout;
        if (in.kind == InputKind::kRecording)
            m_nBytesTotal += size;
        else if (zolp::block::read_head(fd, &layout))
            m_nBytesTotal += zolp::block::frame_data_limit(layout.header, size) -
                             layout.header.dwFrameDataOffset;
        zolp::file_close(fd);
    }
}

CExportFrameReader::~CExportFrameReader() {
    CloseFile();
}

void CExportFrameReader::CloseFile() {
    m_source.reset();
    if (m_fd >= 0) zolp::file_close(m_fd);
    m_fd = -1;
}

bool CExportFrameReader::OpenNext() {
    if (m_fd >= 0) m_nBytesBefore += m_nPos - m_nFileStart;
    while (m_nNext < m_inputs.size())
        if (OpenInput(m_nNext++)) return true;
    m_nPos = m_nFileStart = 0;
    CloseFile();
    return false;
}

bool CExportFrameReader::OpenInput(size_t index) {
    m_nPos = m_nFileStart = 0;
    CloseFile();
    const ExportInput& in = m_inputs[index];
    m_kind = in.kind;
    m_bHaveVideo = false;
    m_nPrevStamp = 0;
    m_bCodingKnown = false;
    m_bFileStart = true;
    m_fd = zolp::file_open_read(in.path.c_str());
    if (m_fd < 0) {
        zolp::debug_printf("export: cannot open %s; its time is left as a gap\r\n",
                           in.path.c_str());
        ++m_nMissing;
        return false;
    }
    const int64_t size = zolp::file_size(m_fd);
    if (in.kind == InputKind::kRecording) {
        unsigned char head[zolp::rec::kRecordingHeadSize];
        if (zolp::file_read(m_fd, head, sizeof(head)) == sizeof(head) &&
            zolp::rec::is_accepted_ecr_type(TRecordFileHead::Parse(head).nEcrType)) {
            m_source = std::make_unique<zolp::source::RecordingSource>(m_fd);
            m_nFileStart = m_nPos = m_source->Position();
            m_nLimit = size;
            return true;
        }
    } else if (zolp::block::read_head(m_fd, &m_layout)) {
        // The players' search and damage rule: what ends playing ends the export there too.
        zolp::source::BlockSourceSettings settings;
        settings.utc = true;
        auto source = std::make_unique<zolp::source::BlockFileSource>(m_fd, m_layout, settings);
        m_nLimit = source->Limit();
        m_source = std::move(source);
        m_nFileStart = m_nPos = m_source->Position();
        if (zolp::block::coding_mark_is_h265(m_layout.header)) {
            m_coding = VideoCoding::kH265;
            m_bCodingKnown = true;
        }
        return true;
    }
    zolp::debug_printf("export: %s is not a file of its kind; its time is left as a gap\r\n",
                       in.path.c_str());
    ++m_nMissing;
    CloseFile();
    return false;
}

ReaderMark CExportFrameReader::Mark() const {
    ReaderMark mark;
    mark.open = m_fd >= 0;
    mark.input = mark.open ? m_nNext - 1 : m_nNext;
    mark.pos = m_source ? m_source->Position() : m_nPos;
    mark.have_video = m_bHaveVideo;
    mark.video_us = m_nVideoUs;
    mark.prev_stamp = m_nPrevStamp;
    mark.coding_known = m_bCodingKnown;
    mark.coding = m_coding;
    mark.file_start = m_bFileStart;
    return mark;
}

bool CExportFrameReader::Resume(const ReaderMark& mark) {
    m_nBytesBefore = 0;
    if (!mark.open) {
        CloseFile();
        m_nPos = m_nFileStart = 0;
        m_nNext = std::min(mark.input, m_inputs.size());
        return true;
    }
    m_nNext = m_inputs.size();
    if (mark.input >= m_inputs.size() || !OpenInput(mark.input)) return false;
    m_nNext = mark.input + 1;
    if (mark.pos < m_nFileStart || mark.pos > m_nLimit) {
        CloseFile();
        m_nNext = m_inputs.size();
        return false;
    }
    m_nPos = mark.pos;
    m_source->SeekOffset(mark.pos);
    m_bHaveVideo = mark.have_video;
    m_nVideoUs = mark.video_us;
    m_nPrevStamp = mark.prev_stamp;
    m_bCodingKnown = mark.coding_known;
    m_coding = mark.coding;
    m_bFileStart = mark.file_start;
    return true;
}

int64_t CExportFrameReader::VideoTime(uint32_t second, int64_t step_us, bool have_step) {
    const int64_t at_second = static_cast<int64_t>(second) * 1000000;
    int64_t t = at_second;
    if (m_bHaveVideo && have_step) {
        t = m_nVideoUs + step_us;
        // The walked time must stay within the frame's own second (give or take one).
        if (t < at_second - kResyncUs || t >= at_second + 2 * kResyncUs) t = at_second;
    }
    m_bHaveVideo = true;
    m_nVideoUs = t;
    return t;
}

bool CExportFrameReader::NextInFile(ExportUnit* out) {
    using zolp::source::Next;
    const bool recording = m_kind == InputKind::kRecording;
    zolp::source::SourceUnit unit;
    for (;;) {
        const Next found = m_source->NextUnit(&unit);
        m_nPos = m_source->Position();
        if (found == Next::kDamage)
            zolp::debug_printf("export: damaged block frame at %lld ends the file\r\n",
                               static_cast<long long>(unit.offset));
        // A record the file does not hold whole ends a recording as its end does.
        if (found != Next::kUnit) break;
        // A record carries its unit: a second frame head, then the coded bytes.
        if (recording && unit.size < static_cast<size_t>(zolp::rec::kFrameHeadSize)) continue;
        if (!unit.played || (!recording && unit.frame.nFrameType < zolp::block::kFrameTypeKey))
            continue;
        if (!unit.video && !unit.audio) continue;
        const tag_FRAMEHEAD& h = unit.head;
        *out = ExportUnit();
        out->data = unit.payload();
        out->size = unit.payload_size();
        if (recording) {
            out->width = h.width;
            out->height = h.height;
            out->fps = h.frame_rate > 0 ? h.frame_rate : 25;
        } else {
            out->width = m_layout.info.nWidth;
            out->height = m_layout.info.nHeight;
            out->fps = m_layout.info.nFrameRate > 0 ? m_layout.info.nFrameRate : 25;
        }
        if (unit.audio) {
            out->time_us = static_cast<int64_t>(unit.second) * 1000000;
            // A 540-byte unit carries 240 PCM samples after a 4-byte head.
            if (unit.size == static_cast<size_t>(zolp::rec::kPcmAudioUnitSize)) {
                out->pcm = true;
                out->data = unit.bytes + zolp::rec::kPcmAudioDataOffset;
                out->size = zolp::rec::kPcmAudioDataSize;
            }
            return true;
        }
        out->video = true;
        out->key = unit.key;
        if (recording) {
            out->time_us = VideoTime(unit.second, static_cast<int64_t>(h.interval) * 1000, true);
            return true;
        }
        const uint64_t stamp = unit.frame.nTimeStamp;
        const int64_t step = static_cast<int64_t>(stamp - m_nPrevStamp);
        const bool have_step = m_bHaveVideo && stamp > m_nPrevStamp && step <= kMaxStepUs;
        m_nPrevStamp = stamp;
        out->time_us = VideoTime(unit.second, step, have_step);
        return true;
    }
    m_nPos = m_nLimit;
    return false;
}

bool CExportFrameReader::Next(ExportUnit* out) {
    for (;;) {
        if (m_fd < 0 && !OpenNext()) return false;
        const bool got = NextInFile(out);
        if (!got) {
            if (!OpenNext()) return false;
            continue;
        }
        if (out->video && !m_bCodingKnown && out->key) {
            m_coding = coding_of_access_unit(out->data, out->size);
            m_bCodingKnown = true;
        }
        out->coding = m_coding;
        out->file_start = std::exchange(m_bFileStart, false);
        return true;
    }
}

}  // namespace zolp::exporter
