// Writes block files: head, file table and information block, index, block frames and,
// on request, the position track at its fixed offset (the file is sparse up to it).
#include <algorithm>
#include <cstring>

#include "writer/file_sink.h"
#include "writer/media.h"

namespace zolp::writer {

namespace {

// The file table sits at 64 and the information block right behind it. Both have to end before the
// index at 512, as these offsets are fixed and nothing moves them apart.
constexpr uint32_t kTableOffset = 64;
constexpr uint32_t kIndexOffset = 512;
// The largest frame the players take: data and a frame head within a 512 KiB buffer.
constexpr int kMaxBlockFrame = 512 * 1024 - 2 * rec::kFrameHeadSize;

// Returns the first entry that fits both frame and kind, or null; a second one of the same kind
// for that frame has no effect. Frames are numbered as they lie in the file, so audio and type-3
// frames count too.
const BlockDamageOp* damage_at(const BlockSpec& spec, int frame, BlockDamage kind) {
    for (const BlockDamageOp& op : spec.damage)
        if (op.at == frame && op.kind == kind) return &op;
    return nullptr;
}

// Rounds v up to a multiple of a by integer division: 700 with 512 gives 1211 / 512 = 2, so 1024,
// while 512 stays 512. a must not be 0.
uint32_t align_up(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

// A frame waiting for its place in the file. nDataLen is left open until the layout step below.
struct PendingFrame {
    TBlockFrameHeader header{};
    std::vector<unsigned char> data;
};

}  // namespace

// Builds the whole file in memory before the sink is opened, because the head and index need
// offsets and sizes known only after the layout. A failure up to that point leaves nothing on
// disk. info may be null; otherwise it is overwritten with what was written.
bool write_block_file(const std::string& path, const BlockSpec& spec, BlockInfo* info,
                      std::string* error) {
    BlockInfo local;
    BlockInfo& out = info != nullptr ? *info : local;
    out = BlockInfo();
    const MediaSpec& m = spec.media;
    detail::MediaData media;
    uint32_t first_utc = block::block_time_to_utc(spec.start_time);
    // The pictures show the instant, as a recording's do: not the block clock's digits.
    if (!detail::produce_media(m, first_utc, kMaxBlockFrame, &media, error)) return false;
    out.encoded = media.info;

    // Frames in capture order: video, with audio interleaved and type-3 frames after keys.
    const int64_t total_samples = static_cast<int64_t>(media.frame_count) * 16000 / m.fps;
    // Samples covered by one voice frame: one plus two per code byte, so 160 code bytes give 321
    // samples.
    const int span = 1 + 2 * m.voice_codes;
    // Rounded up so that the sound reaches the end of the video: 50 pictures at 25 fps are 32000
    // samples, and (32000 + 320) / 321 gives 100 frames.
    const int64_t audio_frames =
        m.audio == AudioKind::kNone ? 0 : (total_samples + span - 1) / span;
    // Widened before multiplying, since seconds since 1970 in microseconds do not fit in 32 bits.
    const uint64_t base_us = static_cast<uint64_t>(first_utc) * 1000000u;
    std::vector<PendingFrame> frames;
    // Handed from one encode call to the next, so voice frames must be encoded in playing order.
    int step_index = 0;
    int64_t next_audio = 0;
    // Appends the audio frames that start at or before sample_pos and remembers where it stopped.
    // With 321 samples per frame and 25 fps, picture 0 is preceded by the frame at 0, picture 1
    // (sample 640) by the one at 321, and picture 2 (1280) by those at 642 and 963.
    auto add_audio_until = [&](int64_t sample_pos) {
        while (next_audio < audio_frames && next_audio * span <= sample_pos) {
            int64_t first = next_audio * span;
            PendingFrame f;
            std::vector<int16_t> pcm = detail::sound_samples(m, media, first, span);
            f.data = encode_voice_frame(pcm.data(), m.voice_codes, &step_index);
            f.header.nTimeStamp = base_us + static_cast<uint64_t>(first) * 1000000u / 16000u;
            f.header.nFrameType = block::kFrameTypeAudio;
            f.header.nTime = spec.start_time + static_cast<uint32_t>(first / 16000);
            f.header.SetTypeText("AFRAME");
            frames.push_back(std::move(f));
            ++next_audio;
        }
    };
    for (int i = 0; i < media.frame_count; ++i) {
        add_audio_until(static_cast<int64_t>(i) * 16000 / m.fps);
        // With reuse there are fewer encoded frames than pictures, so the index wraps: with 25
        // encoded, picture 30 takes frame 5. Times below still come from i and keep rising.
        const detail::EncodedFrame& ef = media.video[static_cast<size_t>(i) % media.video.size()];
        PendingFrame f;
        f.data = ef.data;
        f.header.nTimeStamp = base_us + static_cast<uint64_t>(i) * 1000000u / m.fps;
        f.header.nFrameType = ef.key ? block::kFrameTypeKey : block::kFrameTypeOther;
        f.header.nTime = spec.start_time + static_cast<uint32_t>(i / m.fps);
        f.header.SetTypeText(ef.key ? "IFRAME" : "PFRAME");
        frames.push_back(std::move(f));
        if (ef.key) {
            // The extra frames share the key frame's time. f.data has been moved away by now, so
            // only f.header may still be read.
            for (int k = 0; k < spec.extra_type_frames; ++k) {
                PendingFrame x;
                x.data.assign(16, 0);
                x.header.nTimeStamp = f.header.nTimeStamp;
                x.header.nFrameType = 3;
                x.header.nTime = f.header.nTime;
                x.header.SetTypeText("AFRAME");
                frames.push_back(std::move(x));
            }
        }
    }
    // Adds the sound that starts after the last picture. The last audio frame begins before
    // total_samples, so none is left over.
    add_audio_until(total_samples);

    int keys = 0;
    for (const PendingFrame& f : frames) keys += f.header.nFrameType == block::kFrameTypeKey;
    // Counted ahead of the layout because the index size decides where the frames begin, and the
    // index entries hold those positions. This is an upper limit: keys with a wrong type text or
    // behind a cut get no entry, and their room stays zero.
    const uint32_t entry_total = static_cast<uint32_t>(keys + std::max(spec.zero_entries, 0));
    const uint32_t index_bytes = block::kIndexHeaderSize + entry_total * block::kIndexEntrySize;
    const uint32_t data_offset = align_up(kIndexOffset + index_bytes, 512);

    // Lay the frames out, then the head and tables that point at them.
    std::vector<unsigned char> body;
    std::vector<index_entry_st> entries;
    for (size_t n = 0; n < frames.size(); ++n) {
        const int at = static_cast<int>(n);
        // The junk goes in before r.offset is taken, so the recorded offset points at the frame
        // itself. Its bytes follow a fixed pattern, which keeps the output the same on each run.
        if (const BlockDamageOp* stray = damage_at(spec, at, BlockDamage::kStrayBytes)) {
            for (int i = 0; i < stray->count; ++i)
                body.push_back(static_cast<unsigned char>(0x5A ^ (i * 31)));
        }
        PendingFrame& f = frames[n];
        f.header.nDataLen = static_cast<uint32_t>(f.data.size());
        BlockFrameRecord r;
        r.offset = data_offset + static_cast<int64_t>(body.size());
        r.data_len = f.header.nDataLen;
        r.type = f.header.nFrameType;
        r.time = f.header.nTime;
        r.time_stamp = f.header.nTimeStamp;
        // Only the copy that goes to the file gets the wrong text; r keeps the true type, so the
        // frame still counts in the totals. Being invalid keeps it out of the index.
        TBlockFrameHeader written = f.header;
        if (damage_at(spec, at, BlockDamage::kWrongTypeText) != nullptr) {
            written.SetTypeText("XFRAME");
            r.valid = false;
        }
        unsigned char raw[block::kFrameHeaderSize];
        written.Serialize(raw);
        size_t start = body.size();
        put_bytes(body, raw, sizeof(raw));
        put_bytes(body, f.data.data(), f.data.size());
        if (r.valid && r.type == block::kFrameTypeKey) {
            index_entry_st e;
            std::memset(&e, 0, sizeof(e));
            wr_u32(e.reserved, static_cast<uint32_t>(entries.size()));
            wr_u32(e.reserved + 4, r.data_len);
            e.nOffset = static_cast<uint32_t>(r.offset);
            e.nTime = r.time;
            entries.push_back(e);
        }
        if (r.type < block::kFrameTypeAudio) ++out.video_frames;
        if (r.type == block::kFrameTypeAudio) ++out.audio_frames;
        // The cut counts from the first byte of the frame head and is held between 0 and the
        // frame's full length. Nothing follows it, hence the break. The cut frame is already
        // counted and, if it is a key frame, already in the index.
        if (const BlockDamageOp* cut = damage_at(spec, at, BlockDamage::kTruncate)) {
            body.resize(start + std::min(static_cast<size_t>(std::max(cut->count, 0)),
                                         body.size() - start));
            r.valid = false;
            out.frames.push_back(r);
            break;
        }
        out.frames.push_back(r);
    }
    // A cut file has to end inside its frame, so the track, which would lie far behind it, is left
    // out below.
    bool truncated = false;
    for (const BlockDamageOp& op : spec.damage) truncated |= op.kind == BlockDamage::kTruncate;
    for (int z = 0; z < spec.zero_entries; ++z) {
        index_entry_st e;
        std::memset(&e, 0, sizeof(e));
        entries.push_back(e);
    }

    TBlockFileHeader& h = out.header;
    std::memset(&h, 0, sizeof(h));
    h.wHeadField = spec.head_field;
    // A nonzero value given outright wins, then the H.265 mark if it is wanted and fits the codec,
    // else 0. A given value of 0 therefore counts as not given.
    h.dwCodingMark = spec.coding_mark_value != 0                          ? spec.coding_mark_value
                     : (spec.coding_mark && m.codec == VideoCodec::kH265) ? block::kCodingMarkH265
                                                                          : 0u;
    // 50 pictures at 25 fps give 2000 ms, and 10 at 30 fps give 333, the fraction being dropped.
    h.dwDuration =
        spec.duration_ms != 0
            ? spec.duration_ms
            : static_cast<uint32_t>(static_cast<uint64_t>(media.frame_count) * 1000 / m.fps);
    h.dwTableOffset = kTableOffset;
    h.dwFrameDataOffset = data_offset;
    h.dwFrameDataEnd = data_offset + static_cast<uint32_t>(body.size());
    h.dwIndexOffset = kIndexOffset;
    h.dwIndexLength =
        block::kIndexHeaderSize + static_cast<uint32_t>(entries.size()) * block::kIndexEntrySize;

    TBlockFileInfo& fi = out.file_info;
    std::memset(&fi, 0, sizeof(fi));
    fi.nStartTime = spec.start_time;
    fi.nFrameRate = static_cast<uint8_t>(m.fps);
    fi.nWidth = static_cast<uint16_t>(m.width);
    fi.nHeight = static_cast<uint16_t>(m.height);

    out.index_header.nCount = static_cast<uint32_t>(entries.size());
    out.index_header.nStart = spec.index_start;
    // One past the last number: start 100 with 3 entries ends at 103. The zero entries are
    // included in the count.
    out.index_header.nEnd = spec.index_start + static_cast<uint32_t>(entries.size());
    out.entries = entries;

    // The track would overwrite the tail of the frames. Checked before the file is opened, so
    // nothing is created.
    if (spec.position_track && !truncated &&
        static_cast<uint64_t>(h.dwFrameDataEnd) > block::kPositionTrackOffset) {
        if (error != nullptr) *error = "the frames reach the position track; write fewer frames";
        return false;
    }

    // Zero-filled up to the first frame, so the gaps between the tables need no writing of their
    // own.
    std::vector<unsigned char> front(data_offset, 0);
    h.Serialize(front.data());
    TBlockFileTableHeader table;
    std::memset(&table, 0, sizeof(table));
    wr_u32(table.bytes, 1);  // one stream described
    table.Serialize(front.data() + kTableOffset);
    fi.Serialize(front.data() + kTableOffset + block::kTableHeaderSize);
    out.index_header.Serialize(front.data() + kIndexOffset);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].Serialize(front.data() + kIndexOffset + block::kIndexHeaderSize +
                             i * block::kIndexEntrySize);

    detail::FileSink sink;
    if (!sink.Open(path, error)) return false;
    // Results of the writes are not looked at here: the sink remembers a failure and Commit
    // reports it.
    sink.Write(front.data(), front.size());
    sink.Write(body.data(), body.size());

    if (spec.position_track && !truncated) {
        // One record per index number, along the route from the first to the last entry.
        const uint32_t count = static_cast<uint32_t>(entries.size());
        TBlockIndexHeader th = out.index_header;
        // Only the count in the track's head is raised. Start, end and the number of records
        // written stay as they are.
        if (spec.track_inconsistent) th.nCount = count + 1;
        std::vector<unsigned char> track(block::kIndexHeaderSize +
                                         static_cast<size_t>(count) * block::kBusInfoSize);
        th.Serialize(track.data());
        for (uint32_t k = 0; k < count; ++k) {
            // Runs from 0 at the first record to 1 at the last: three records get 0, 0.5 and 1. A
            // single record takes the start of the route, which avoids dividing by zero.
            double f = count > 1 ? static_cast<double>(k) / (count - 1) : 0.0;
            TM_APP_BUSINFO r;
            std::memset(&r, 0, sizeof(r));
            r.nLatitude = block::degrees_to_units(spec.route_from.lat +
                                                  f * (spec.route_to.lat - spec.route_from.lat));
            r.nLongitude = block::degrees_to_units(spec.route_from.lng +
                                                   f * (spec.route_to.lng - spec.route_from.lng));
            // Speeds vary in a fixed pattern within 40..69: 40, 47, 54, 61, 68, 45 and so on.
            r.SetSpeedText(std::to_string(40 + (k * 7) % 30));
            r.Serialize(track.data() + block::kIndexHeaderSize + k * block::kBusInfoSize);
            out.track.push_back(r);
        }
        // Seeking past the end and writing there leaves a hole, which is what makes the file
        // sparse.
        sink.SeekTo(block::kPositionTrackOffset);
        sink.Write(track.data(), track.size());
    }
    out.file_size = sink.Position();
    return sink.Commit(error);
}

}  // namespace zolp::writer
