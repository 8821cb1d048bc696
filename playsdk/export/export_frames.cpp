#include "playsdk/export/export_frames.h"

#include <utility>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "playsdk/formats/recording_format.h"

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
    m_walker.reset();
    if (m_fd >= 0) zolp::file_close(m_fd);
    m_fd = -1;
}

bool CExportFrameReader::OpenNext() {
    if (m_fd >= 0) m_nBytesBefore += m_nPos - m_nFileStart;
    m_nPos = m_nFileStart = 0;
    CloseFile();
    while (m_nNext < m_inputs.size()) {
        const ExportInput& in = m_inputs[m_nNext++];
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
            continue;
        }
        const int64_t size = zolp::file_size(m_fd);
        if (in.kind == InputKind::kRecording) {
            unsigned char head[zolp::rec::kRecordingHeadSize];
            if (zolp::file_read(m_fd, head, sizeof(head)) == sizeof(head) &&
                zolp::rec::is_accepted_ecr_type(TRecordFileHead::Parse(head).nEcrType)) {
                m_walker = std::make_unique<zolp::rec::RecordWalker>(m_fd, size);
                m_nFileStart = m_nPos = zolp::rec::kRecordingHeadSize;
                m_nLimit = size;
                return true;
            }
        } else if (zolp::block::read_head(m_fd, &m_layout)) {
            m_nFileStart = m_nPos = m_layout.header.dwFrameDataOffset;
            m_nLimit = zolp::block::frame_data_limit(m_layout.header, size);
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
    }
    return false;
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

bool CExportFrameReader::NextRecording(ExportUnit* out) {
    zolp::rec::RecordHead rec;
    while (m_walker->Next(&rec)) {
        m_nPos = m_walker->Position();
        // A record carries its unit: a second frame head, then the coded bytes.
        if (rec.nSize < 2 * zolp::rec::kFrameHeadSize) continue;
        m_buffer.resize(static_cast<size_t>(rec.nSize - zolp::rec::kFrameHeadSize));
        if (!m_walker->ReadPayload(rec, m_buffer.data())) break;
        const tag_FRAMEHEAD& h = rec.header;
        *out = ExportUnit();
        out->data = m_buffer.data() + zolp::rec::kFrameHeadSize;
        out->size = m_buffer.size() - zolp::rec::kFrameHeadSize;
        out->width = h.width;
        out->height = h.height;
        out->fps = h.frame_rate > 0 ? h.frame_rate : 25;
        if (h.stream_kind == zolp::rec::kStreamVideo) {
            out->video = true;
            out->key = h.frame_code == zolp::rec::kFrameCodeKey ||
                       h.frame_code == zolp::rec::kFrameCodeKeyAlt;
            out->time_us = VideoTime(h.time, static_cast<int64_t>(h.interval) * 1000, true);
        } else if (h.stream_kind == zolp::rec::kStreamAudio) {
            out->time_us = static_cast<int64_t>(h.time) * 1000000;
            // A 540-byte unit carries 240 PCM samples after a 4-byte head.
            if (m_buffer.size() == static_cast<size_t>(zolp::rec::kPcmAudioUnitSize)) {
                out->pcm = true;
                out->data = m_buffer.data() + zolp::rec::kPcmAudioDataOffset;
                out->size = zolp::rec::kPcmAudioDataSize;
            }
        } else {
            continue;
        }
        return true;
    }
    m_nPos = m_nLimit;
    return false;
}

bool CExportFrameReader::NextBlock(ExportUnit* out) {
    using namespace zolp::block;
    TBlockFrameHeader frame{};
    while (m_nPos < m_nLimit) {
        // The players' search and damage rule: what ends playing ends the export there too.
        int64_t at = -1;
        const FrameFind found =
            next_block_frame(m_fd, m_nPos, m_nLimit, kMaxPlayedFrameData, &frame, &at);
        if (found == FrameFind::kEnd) break;
        if (found == FrameFind::kDamage) {
            zolp::debug_printf("export: damaged block frame at %lld ends the file\r\n",
                               static_cast<long long>(at));
            break;
        }
        const int64_t data_at = at + kFrameHeaderSize;
        m_nPos = data_at + frame.nDataLen;
        if (frame.nFrameType > kFrameTypeAudio || frame.nFrameType < kFrameTypeKey) continue;
        m_buffer.resize(frame.nDataLen);
        if (frame.nDataLen > 0 &&
            (zolp::file_seek(m_fd, data_at, 0) != data_at ||
             zolp::file_read(m_fd, m_buffer.data(), frame.nDataLen) != frame.nDataLen))
            break;
        *out = ExportUnit();
        out->data = m_buffer.data();
        out->size = m_buffer.size();
        out->width = m_layout.info.nWidth;
        out->height = m_layout.info.nHeight;
        out->fps = m_layout.info.nFrameRate > 0 ? m_layout.info.nFrameRate : 25;
        const uint32_t second = block_time_to_utc(frame.nTime);
        if (frame.nFrameType == kFrameTypeAudio) {
            out->time_us = static_cast<int64_t>(second) * 1000000;
            // The data of a 540-byte unit: a 4-byte head, then 240 PCM samples.
            constexpr size_t kPcmData = zolp::rec::kPcmAudioUnitSize - zolp::rec::kFrameHeadSize;
            if (frame.nDataLen == kPcmData) {
                out->pcm = true;
                out->data += zolp::rec::kPcmAudioDataOffset - zolp::rec::kFrameHeadSize;
                out->size = zolp::rec::kPcmAudioDataSize;
            }
            return true;
        }
        const int64_t step = static_cast<int64_t>(frame.nTimeStamp - m_nPrevStamp);
        const bool have_step =
            m_bHaveVideo && frame.nTimeStamp > m_nPrevStamp && step <= kMaxStepUs;
        m_nPrevStamp = frame.nTimeStamp;
        out->video = true;
        out->key = frame.nFrameType == kFrameTypeKey;
        out->time_us = VideoTime(second, step, have_step);
        return true;
    }
    m_nPos = m_nLimit;
    return false;
}

bool CExportFrameReader::Next(ExportUnit* out) {
    for (;;) {
        if (m_fd < 0 && !OpenNext()) return false;
        const bool got = m_kind == InputKind::kRecording ? NextRecording(out) : NextBlock(out);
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
