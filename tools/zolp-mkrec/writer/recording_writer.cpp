// Writes recordings: file head, then video and audio records interleaved in capture order.
#include <algorithm>
#include <cstring>

#include "playsdk/formats/block_frame_convert.h"
#include "writer/file_sink.h"
#include "writer/media.h"

namespace zolp::writer {

namespace {

using detail::MediaData;

// Builds a recording as a file head followed by records, each made of a size field, two nearly
// equal heads and the payload. All pictures are encoded first; the main loop then walks them by
// number and, before each one, writes the sound units that are due. Both kinds pass through one
// lambda that frames the payload, applies the damage asked for, writes the bytes and logs the
// record. The record number, the voice coder's state and the cached calendar fields carry over
// from record to record, so records must be produced in file order.
constexpr int kRecordOverhead = 4 + 2 * rec::kFrameHeadSize;  // nSize + outer and inner head

// Finds the first entry of this kind for the record, or null. Each kind is looked up separately,
// so one record can carry several sorts of damage.
const RecordDamageOp* damage_at(const RecordingSpec& spec, int record, RecordDamage kind) {
    for (const RecordDamageOp& op : spec.damage)
        if (op.at == record && op.kind == kind) return &op;
    return nullptr;
}

// Junk that cannot be taken for a record head: no type text ever appears in it.
std::vector<unsigned char> stray_bytes(int count, int seed) {
    std::vector<unsigned char> junk(static_cast<size_t>(std::max(count, 0)));
    // Depends only on position and seed, so the same spec gives the same junk: seed 0 starts with
    // 0xA5, 0xB8.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<unsigned char>(0xA5 ^ ((i + seed) * 29));
    return junk;
}

}  // namespace

bool write_recording(const std::string& path, const RecordingSpec& spec, RecordingInfo* info,
                     std::string* error) {
    RecordingInfo local;
    RecordingInfo& out = info != nullptr ? *info : local;
    // Clears old results first, so a failed call does not leave those of an earlier one.
    out = RecordingInfo();
    const MediaSpec& m = spec.media;
    MediaData media;
    // A record holds at most 30720 bytes after its size field: both heads plus the frame.
    if (!detail::produce_media(m, spec.start_time, rec::kMaxRecordSize - 2 * rec::kFrameHeadSize,
                               &media, error))
        return false;
    out.encoded = media.info;

    detail::FileSink sink;
    if (!sink.Open(path, error)) return false;
    unsigned char head[rec::kRecordingHeadSize];
    TRecordFileHead{spec.head_word, spec.ecr_type}.Serialize(head);
    sink.Write(head, sizeof(head));

    const bool mp3 = rec::path_is_mp3(path.c_str());
    const int64_t total_samples = static_cast<int64_t>(media.frame_count) * 16000 / m.fps;
    // Samples per sound unit. A voice frame holds one sample in its head and two per code byte, so
    // 160 codes give 321. This matches encode_voice_frame only for an even voice_codes from 0 to
    // 240.
    const int audio_span = m.audio == AudioKind::kPcm540 ? 240 : 1 + 2 * m.voice_codes;
    // Rounded up so the sound covers the whole video: 32000 samples in units of 321 make 100
    // units, the last one reaching past the end.
    const int64_t audio_frames =
        m.audio == AudioKind::kNone ? 0 : (total_samples + audio_span - 1) / audio_span;
    // ADPCM step index, handed from one voice frame to the next.
    int step_index = 0;
    // Counts video and audio records together; damage entries refer to this number.
    int record_no = 0;
    std::vector<unsigned char> rec_buf;

    auto emit = [&](const tag_FRAMEHEAD& base, const unsigned char* data, size_t len,
                    int frame_number) {
        tag_FRAMEHEAD outer = base;
        // Counts both heads and the payload but not its own 4 bytes. With 56-byte heads, a
        // 168-byte voice frame gives 280, so the record takes 284 bytes in the file.
        int32_t nSize = static_cast<int32_t>(2 * rec::kFrameHeadSize + len);
        RecordInfo ri;
        ri.offset = sink.Position();
        ri.stream_kind = base.stream_kind;
        ri.frame_code = base.frame_code;
        ri.time = base.time;
        ri.frame_number = frame_number;
        const RecordDamageOp* oversize = damage_at(spec, record_no, RecordDamage::kOversizedSize);
        // Changed before the lengths and the buffer are derived from it, so the file really holds
        // that many bytes, with zeros after the payload.
        if (oversize != nullptr) nSize = rec::kMaxRecordSize + 1;
        if (damage_at(spec, record_no, RecordDamage::kWrongTypeText) != nullptr)
            outer.SetTypeText("XFRAME");
        outer.length = static_cast<uint32_t>(nSize);
        tag_FRAMEHEAD inner = base;
        // The inner length leaves out the outer head: 224 where the outer one says 280. Only the
        // outer head can get the wrong type text.
        inner.length = static_cast<uint32_t>(nSize - rec::kFrameHeadSize);
        rec_buf.assign(static_cast<size_t>(4 + nSize), 0);
        wr_i32(rec_buf.data(), nSize);
        outer.Serialize(rec_buf.data() + 4);
        inner.Serialize(rec_buf.data() + 4 + rec::kFrameHeadSize);
        // An empty payload may come with a null pointer, which memcpy must not be given.
        if (len > 0) std::memcpy(rec_buf.data() + kRecordOverhead, data, len);
        size_t write_len = rec_buf.size();
        // A count below zero writes nothing. One that reaches the record's full size cuts nothing,
        // and the record then still counts as valid.
        if (const RecordDamageOp* torn = damage_at(spec, record_no, RecordDamage::kTornRecord))
            write_len = std::min(write_len, static_cast<size_t>(std::max(torn->count, 0)));
        ri.nSize = nSize;
        ri.valid = write_len == rec_buf.size() && oversize == nullptr &&
                   std::memcmp(outer.type_text, "XFRAME", 6) != 0;
        sink.Write(rec_buf.data(), write_len);
        // Damaged records stay out of the index points, the count and the time span.
        if (ri.valid) {
            ++out.valid_records;
            if (rec::is_index_point(outer, mp3)) out.key_offsets.push_back(ri.offset);
            if (out.valid_records == 1) out.first_time = ri.time;
            out.last_time = ri.time;
        }
        // Damaged records are logged too, so positions in this list match the record numbers.
        out.records.push_back(ri);
        // Junk follows the record it is listed for. The next offset is read from the sink, so it
        // allows for these bytes.
        if (const RecordDamageOp* stray = damage_at(spec, record_no, RecordDamage::kStrayBytes)) {
            std::vector<unsigned char> junk = stray_bytes(stray->count, record_no);
            sink.Write(junk.data(), junk.size());
        }
        ++record_no;
    };

    tag_FRAMEHEAD cal{};
    uint32_t cal_time = 0;
    // Fills the cache for time 0, so that cal and cal_time agree before the first comparison.
    block::fill_calendar_fields(cal_time, &cal);
    auto base_head = [&](uint32_t time, uint8_t kind, uint8_t code, uint32_t interval,
                         const char* text) {
        tag_FRAMEHEAD h;
        // Zeroes the fields not set below, which keeps the output the same from run to run.
        std::memset(&h, 0, sizeof(h));
        h.frame_code = code;
        h.stream_kind = kind;
        h.frame_rate = static_cast<uint8_t>(m.fps);
        h.width = static_cast<uint16_t>(m.width);
        h.height = static_cast<uint16_t>(m.height);
        h.time = time;
        // Calendar fields change once a second; a long recording need not convert each record.
        if (time != cal_time) {
            block::fill_calendar_fields(time, &cal);
            cal_time = time;
        }
        h.year = cal.year;
        h.month = cal.month;
        h.day = cal.day;
        h.hour = cal.hour;
        h.minute = cal.minute;
        h.second = cal.second;
        h.interval = interval;
        h.SetTypeText(text);
        return h;
    };

    int64_t next_audio = 0;
    auto emit_audio_until = [&](int64_t sample_pos) {
        // A unit is due once its first sample is at or before sample_pos. With 321-sample units at
        // 25 fps, unit 0 precedes picture 0, unit 1 (sample 321) precedes picture 1 at 640, and
        // unit 2 (sample 642) waits for picture 2.
        while (next_audio < audio_frames && next_audio * audio_span <= sample_pos) {
            int64_t first = next_audio * audio_span;
            // Whole seconds only: unit 50 starts at sample 16050 and is stamped one second after
            // the start.
            uint32_t t = spec.start_time + static_cast<uint32_t>(first / 16000);
            tag_FRAMEHEAD h = base_head(t, rec::kStreamAudio, rec::kFrameCodeOther, 20, "AFRAME");
            std::vector<int16_t> pcm = detail::sound_samples(m, media, first, audio_span);
            std::vector<unsigned char> data;
            if (m.audio == AudioKind::kPcm540) {
                // 540-byte unit: the head, a 4-byte voice-style head naming 240 words, the PCM.
                data.assign(rec::kPcmAudioUnitSize - rec::kFrameHeadSize, 0);
                data[1] = 0x01;
                data[2] = 0xF0;
                for (int i = 0; i < 240; ++i) wr_i16(data.data() + 4 + 2 * i, pcm[i]);
            } else {
                // Frames must be encoded in order, since each starts from the step index the last
                // one left.
                data = encode_voice_frame(pcm.data(), m.voice_codes, &step_index);
            }
            emit(h, data.data(), data.size(), static_cast<int>(next_audio));
            ++out.audio_frames;
            ++next_audio;
        }
    };

    // Whole milliseconds, rounded down: 30 fps gives 33. The first picture has no predecessor and
    // stores 0.
    uint32_t interval = static_cast<uint32_t>(1000 / m.fps);
    for (int i = 0; i < media.frame_count; ++i) {
        int64_t sample_pos = static_cast<int64_t>(i) * 16000 / m.fps;
        emit_audio_until(sample_pos);
        const detail::EncodedFrame& ef = media.video[static_cast<size_t>(i) % media.video.size()];
        uint8_t code = ef.key ? (spec.key_code_1 ? rec::kFrameCodeKeyAlt : rec::kFrameCodeKey)
                              : rec::kFrameCodeOther;
        // Integer division: at 25 fps, pictures 0 to 24 share the first second and picture 25
        // starts the next.
        uint32_t t = spec.start_time + static_cast<uint32_t>(i / m.fps);
        tag_FRAMEHEAD h = base_head(t, rec::kStreamVideo, code, i == 0 ? 0 : interval,
                                    ef.key ? "IFRAME" : "PFRAME");
        emit(h, ef.data.data(), ef.data.size(), i);
        ++out.video_frames;
    }
    // Writes the sound that falls within the last picture's time. A unit starting exactly at
    // total_samples is held back by the audio_frames limit.
    emit_audio_until(total_samples);
    out.file_size = sink.Position();
    // The result of Commit decides success; by now info is already filled.
    return sink.Commit(error);
}

}  // namespace zolp::writer
