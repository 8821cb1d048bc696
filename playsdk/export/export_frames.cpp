/*
 * Walks a list of recordings and block files as one sequence of audio and video units, each with a
 * time in microseconds and, for video, its coding. Next takes units from the open file through
 * NextInFile and moves on through OpenNext and OpenInput when that file ends; inputs that cannot
 * be used are counted as missing and skipped. The video clock, the last stamp and the coding mark
 * belong to one file and are reset when a file is opened. Mark saves this state and Resume puts it
 * back, so a walk can go on from the same place.
 */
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
// A longer jump between two block frame stamps is not taken as a frame interval.
constexpr int64_t kMaxStepUs = 10 * 1000000;

}  // namespace

// Decides by the first start code alone and falls back to H.264 when there is none. A four-byte
// start code matches from its second zero.
VideoCoding coding_of_access_unit(const unsigned char* data, size_t size) {
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const unsigned char b0 = data[i + 3], b1 = data[i + 4];
        // As H.265, 0x40 gives type 32 and is accepted when the next byte has a temporal id; the
        // H.264 SPS byte 0x67 gives 51, which is outside the list.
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

ExportFrameReader::ExportFrameReader(std::vector<ExportInput> inputs) : inputs_(std::move(inputs)) {
    // Progress counts the frame data: a block file's sparse stretch before its track is not
    // walked.
    for (const ExportInput& in : inputs_) {
        int fd = zolp::file_open_read(in.path.c_str());
        // An input that does not open adds nothing to the total; OpenInput reports it when the
        // walk gets there.
        if (fd < 0) continue;
        const int64_t size = zolp::file_size(fd);
        zolp::block::BlockFileLayout layout;
        if (in.kind == InputKind::kRecording)
            bytes_total_ += size;
        else if (zolp::block::read_head(fd, &layout))
            bytes_total_ += zolp::block::frame_data_limit(layout.header, size) -
                            layout.header.dwFrameDataOffset;
        zolp::file_close(fd);
    }
}

ExportFrameReader::~ExportFrameReader() {
    CloseFile();
}

// The source reads through fd_, so it goes before the descriptor is closed. Calling this again
// does no harm, as fd_ is then -1.
void ExportFrameReader::CloseFile() {
    source_.reset();
    if (fd_ >= 0) zolp::file_close(fd_);
    fd_ = -1;
}

bool ExportFrameReader::OpenNext() {
    // The finished file's bytes must be added first, because OpenInput clears both positions.
    if (fd_ >= 0) bytes_before_ += pos_ - file_start_;
    while (next_ < inputs_.size())
        if (OpenInput(next_++)) return true;
    // With both positions at 0 and no file open, further calls at the end add no bytes a second
    // time.
    pos_ = file_start_ = 0;
    CloseFile();
    return false;
}

// Opens one input and leaves next_ to the caller. On failure no file is open and missing_ has gone
// up by one.
bool ExportFrameReader::OpenInput(size_t index) {
    pos_ = file_start_ = 0;
    CloseFile();
    const ExportInput& in = inputs_[index];
    kind_ = in.kind;
    // video_us_ needs no reset, since it is not used for a step until have_video_ is true again.
    have_video_ = false;
    prev_stamp_ = 0;
    coding_known_ = false;
    at_file_start_ = true;
    fd_ = zolp::file_open_read(in.path.c_str());
    if (fd_ < 0) {
        zolp::debug_printf("export: cannot open %s; its time is left as a gap\r\n",
                           in.path.c_str());
        ++missing_;
        return false;
    }
    const int64_t size = zolp::file_size(fd_);
    if (in.kind == InputKind::kRecording) {
        unsigned char head[zolp::rec::kRecordingHeadSize];
        // A short head or a type that is not accepted falls through to the message at the end, as
        // a bad block file does.
        if (zolp::file_read(fd_, head, sizeof(head)) == sizeof(head) &&
            zolp::rec::is_accepted_ecr_type(TRecordFileHead::Parse(head).nEcrType)) {
            source_ = std::make_unique<zolp::source::RecordingSource>(fd_);
            file_start_ = pos_ = source_->Position();
            limit_ = size;
            return true;
        }
    } else if (zolp::block::read_head(fd_, &layout_)) {
        // The players' search and damage rule: what ends playing ends the export there too.
        zolp::source::BlockSourceSettings settings;
        settings.utc = true;
        // Held by its own type first, because the limit is asked for before it moves into source_.
        auto source = std::make_unique<zolp::source::BlockFileSource>(fd_, layout_, settings);
        limit_ = source->Limit();
        source_ = std::move(source);
        file_start_ = pos_ = source_->Position();
        // Without this mark the coding stays open until Next sees the file's first key frame.
        if (zolp::block::coding_mark_is_h265(layout_.header)) {
            coding_ = VideoCoding::kH265;
            coding_known_ = true;
        }
        return true;
    }
    zolp::debug_printf("export: %s is not a file of its kind; its time is left as a gap\r\n",
                       in.path.c_str());
    ++missing_;
    CloseFile();
    return false;
}

ReaderMark ExportFrameReader::Mark() const {
    ReaderMark mark;
    mark.open = fd_ >= 0;
    // next_ is already past the open file, so the index is one less; with no file open it is the
    // input to try next.
    mark.input = mark.open ? next_ - 1 : next_;
    mark.pos = source_ ? source_->Position() : pos_;
    mark.have_video = have_video_;
    mark.video_us = video_us_;
    mark.prev_stamp = prev_stamp_;
    mark.coding_known = coding_known_;
    mark.coding = coding_;
    mark.file_start = at_file_start_;
    return mark;
}

// Works on the same list of inputs the mark was made from, as the mark holds only an index into
// it. False means that the input does not open or the position does not fit it.
bool ExportFrameReader::Resume(const ReaderMark& mark) {
    // The files before the mark are not counted, so progress starts with the resumed file.
    bytes_before_ = 0;
    if (!mark.open) {
        CloseFile();
        pos_ = file_start_ = 0;
        next_ = std::min(mark.input, inputs_.size());
        return true;
    }
    // Set to the end beforehand, so that after a failed resume Next returns false instead of
    // starting elsewhere.
    next_ = inputs_.size();
    if (mark.input >= inputs_.size() || !OpenInput(mark.input)) return false;
    next_ = mark.input + 1;
    if (mark.pos < file_start_ || mark.pos > limit_) {
        CloseFile();
        next_ = inputs_.size();
        return false;
    }
    pos_ = mark.pos;
    source_->SeekOffset(mark.pos);
    // Restored only now, because OpenInput has just cleared these fields.
    have_video_ = mark.have_video;
    video_us_ = mark.video_us;
    prev_stamp_ = mark.prev_stamp;
    coding_known_ = mark.coding_known;
    coding_ = mark.coding;
    at_file_start_ = mark.file_start;
    return true;
}

// Frame heads give whole seconds only, so the time is walked from the frame before. After 10.96 s
// a step of 40 ms gives 11.00 s, which is kept for second 11, where 10 s up to but not including
// 13 s is allowed. For second 20 it lies too far back, and the time becomes 20 s.
int64_t ExportFrameReader::VideoTime(uint32_t second, int64_t step_us, bool have_step) {
    const int64_t at_second = static_cast<int64_t>(second) * 1000000;
    int64_t t = at_second;
    if (have_video_ && have_step) {
        t = video_us_ + step_us;
        // The walked time must stay within the frame's own second (give or take one).
        if (t < at_second - kResyncUs || t >= at_second + 2 * kResyncUs) t = at_second;
    }
    have_video_ = true;
    // The corrected time is stored, so the next frame walks on from it and not from the rejected
    // one.
    video_us_ = t;
    return t;
}

bool ExportFrameReader::NextInFile(ExportUnit* out) {
    using zolp::source::Next;
    const bool recording = kind_ == InputKind::kRecording;
    zolp::source::SourceUnit unit;
    for (;;) {
        const Next found = source_->NextUnit(&unit);
        pos_ = source_->Position();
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
        // Only a pointer to the coded bytes is handed on, without a copy.
        out->data = unit.payload();
        out->size = unit.payload_size();
        if (recording) {
            out->width = h.width;
            out->height = h.height;
            out->fps = h.frame_rate > 0 ? h.frame_rate : 25;
        } else {
            out->width = layout_.info.nWidth;
            out->height = layout_.info.nHeight;
            out->fps = layout_.info.nFrameRate > 0 ? layout_.info.nFrameRate : 25;
        }
        if (unit.audio) {
            // Audio has whole-second times and leaves the video clock alone.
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
            // The interval is in milliseconds, so 40 becomes 40000. The first frame of a file
            // still takes its own second, as VideoTime has nothing to walk from.
            out->time_us = VideoTime(unit.second, static_cast<int64_t>(h.interval) * 1000, true);
            return true;
        }
        const uint64_t stamp = unit.frame.nTimeStamp;
        const int64_t step = static_cast<int64_t>(stamp - prev_stamp_);
        // A first frame, or a stamp that repeats or runs backwards, has no usable step and takes
        // its own second.
        const bool have_step = have_video_ && stamp > prev_stamp_ && step <= kMaxStepUs;
        // Updated even when the step was refused, so one jump in the stamps affects one frame
        // only.
        prev_stamp_ = stamp;
        out->time_us = VideoTime(unit.second, step, have_step);
        return true;
    }
    // A file ended early by damage counts as fully walked, which keeps the progress in step with
    // the total.
    pos_ = limit_;
    return false;
}

bool ExportFrameReader::Next(ExportUnit* out) {
    for (;;) {
        if (fd_ < 0 && !OpenNext()) return false;
        const bool got = NextInFile(out);
        if (!got) {
            if (!OpenNext()) return false;
            continue;
        }
        // Looked at once per file, and only in a key frame, since that is the unit whose first
        // header tells the two codings apart.
        if (out->video && !coding_known_ && out->key) {
            coding_ = coding_of_access_unit(out->data, out->size);
            coding_known_ = true;
        }
        out->coding = coding_;
        // True for the first unit returned from each file, whether audio or video, and cleared by
        // the same step.
        out->file_start = std::exchange(at_file_start_, false);
        return true;
    }
}

}  // namespace zolp::exporter
