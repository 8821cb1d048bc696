// The frames an export reads: the video access units and audio frames of recordings and block
// files, in file order, one file after another, each with its time on one UTC clock.
//
// Video times come from the frame times: the first video frame of a file at its whole second,
// then the interval of each frame (a recording's interval field, a block file's microsecond
// time stamps), taken again from the frame's second where the two part by more than a second
// (damage, a clock set on the recorder). A file that cannot be read is counted and left out, so
// the next file's times follow with a gap. One thread uses a reader; it opens its own
// descriptors and shares nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "playsdk/formats/block_format.h"
#include "playsdk/source/frame_source.h"

namespace zolp::exporter {

enum class InputKind { kRecording, kBlockFile };

struct ExportInput {
    std::string path;
    InputKind kind = InputKind::kBlockFile;
};

enum class VideoCoding { kH264, kH265 };

struct ExportUnit {
    bool video = false;
    bool key = false;         // video: a key frame
    bool file_start = false;  // the first unit of its file
    bool pcm = false;         // audio: `data` holds 16-bit PCM samples rather than a voice frame
    int64_t time_us = 0;      // video: the frame's time; audio: its head's whole second
    const unsigned char* data = nullptr;  // video: Annex B access unit; audio: coded bytes
    size_t size = 0;
    VideoCoding coding = VideoCoding::kH264;
    int width = 0;
    int height = 0;
    int fps = 25;
};

// Where a reader stands between two units, with what it carries from one frame to the next: a
// reader resumed there returns exactly the units the first one returned after it.
struct ReaderMark {
    bool open = false;  // a file is open (`input` is it); else `input` is the next to open
    size_t input = 0;
    int64_t pos = 0;
    bool have_video = false;
    int64_t video_us = 0;
    uint64_t prev_stamp = 0;
    bool coding_known = false;
    VideoCoding coding = VideoCoding::kH264;
    bool file_start = false;
    bool Same(const ReaderMark& other) const {
        return open == other.open && input == other.input && (!open || pos == other.pos);
    }
};

class ExportFrameReader {
public:
    explicit ExportFrameReader(std::vector<ExportInput> inputs);
    ~ExportFrameReader();
    ExportFrameReader(const ExportFrameReader&) = delete;
    ExportFrameReader& operator=(const ExportFrameReader&) = delete;

    // The next unit; false after the last file. The unit's data stays valid until the next call.
    bool Next(ExportUnit* out);
    // Where the reader stands now, and a move back to such a place (false, the reader at its
    // end, when the file no longer opens as it did).
    ReaderMark Mark() const;
    bool Resume(const ReaderMark& mark);
    // Bytes of frame data walked so far and in all, for progress.
    int64_t BytesDone() const { return bytes_before_ + (pos_ - file_start_); }
    int64_t BytesTotal() const { return bytes_total_; }
    // Files that could not be opened or read.
    int MissingFiles() const { return missing_; }

private:
    bool OpenNext();
    // Opens input `index` at its first frame; false when it cannot be read.
    bool OpenInput(size_t index);
    void CloseFile();
    // The open file's next unit; false at its end.
    bool NextInFile(ExportUnit* out);
    // The video time of a frame given its whole second and its distance from the previous one.
    int64_t VideoTime(uint32_t second, int64_t step_us, bool have_step);

    std::vector<ExportInput> inputs_;
    size_t next_ = 0;
    int fd_ = -1;
    InputKind kind_ = InputKind::kBlockFile;
    bool at_file_start_ = false;
    int64_t pos_ = 0;
    int64_t file_start_ = 0;
    int64_t limit_ = 0;  // where the open file's frames end
    int64_t bytes_before_ = 0;
    int64_t bytes_total_ = 0;
    int missing_ = 0;
    // The open file's stream.
    std::unique_ptr<zolp::source::FrameSource> source_;
    zolp::block::BlockFileLayout layout_;
    VideoCoding coding_ = VideoCoding::kH264;
    bool coding_known_ = false;
    // The previous video frame of the open file.
    bool have_video_ = false;
    int64_t video_us_ = 0;
    uint64_t prev_stamp_ = 0;
};

// The coding of an Annex B access unit from its first NAL unit header: an H.265 parameter set
// or slice header, or else H.264.
VideoCoding coding_of_access_unit(const unsigned char* data, size_t size);

}  // namespace zolp::exporter
