// CBlockArrayRec: the play thread's walk over the tables: the feeder over the array's frame
// source, opening one block file after another.
//
// Everything here runs on the play thread, except what is shared with the API threads through
// the single words and the track lock (see block_array_rec.h). Times read from a block file
// are put on UTC: the walk, the tables and the wanted time count UTC seconds.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "playsdk/decode/video_format_probe.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/block_array_table.h"
#include "playsdk/source/array_source.h"
#include "playsdk/source/feeder.h"

namespace {

using namespace zolp::block;
using zolp::source::AfterEnd;
using zolp::source::FrameSource;
using zolp::source::Next;
using zolp::source::SourceUnit;

std::string local_time_text(uint32_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm local;
    char text[64] = "";
    if (localtime_r(&tt, &local) != nullptr)
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

// The walk as the feeder's target: the visit of one file after another, each from its key
// frame, its units handed to the array's decoder-renderer while the walk is the latest.
class CBlockArrayRec::WalkFeed : public zolp::source::FeedTarget {
public:
    WalkFeed(CBlockArrayRec& array, zolp::source::ArraySource& files, const TWalkStart& start,
             uint32_t from)
        : a_(array), files_(files), start_(start), from_(from) {}

    // Opens the first file the walk plays, from table `i` on; false when there is none (or a
    // stop came).
    bool VisitFrom(size_t i) {
        for (; i < files_.TableCount(); ++i) {
            if (a_.StopRequested()) return false;
            if (start_.table >= 0) {
                // From the named file on; it plays from the named key frame, the files after it
                // from their first key frame (whatever time an earlier SetPlayTime wanted).
                if (static_cast<int64_t>(i) >= start_.table &&
                    Visit(i, static_cast<int64_t>(i) == start_.table ? &start_ : nullptr, 0))
                    return true;
                continue;
            }
            // Tables that end at or before the wanted time are passed over; the others play from
            // the key frame before it, which for a table wholly after it is its first. A table's
            // begin time is not read: its file says where its pictures lie.
            if (from_ < a_.m_array.vecTables[i]->dwEndTime && Visit(i, nullptr, from_)) return true;
        }
        return false;
    }

    bool Feeding() override { return !a_.StopRequested(); }
    // No other thread moves the walk's file; a stale walk's units are kept out by the request
    // number (IfCurrentWalk).
    uint32_t Prepare(FrameSource&) override { return 0; }

    bool Read(FrameSource&, const SourceUnit& unit) override {
        if (unit.key) {
            a_.IfCurrentWalk([&] { a_.m_dwCurTime = unit.second; });
            a_.m_nBusInfoIndex = counter_++;
            // After the last indexed key frame: not fed, and the visit of the file ends.
            if (files_.PastLastKey(unit)) {
                files_.Close();
                return false;
            }
        }
        return unit.played;  // a frame of a type above audio is read, never played
    }

    void Feed(const SourceUnit& unit, uint32_t) override {
        const int len = static_cast<int>(unit.size);
        while (!a_.StopRequested()) {
            if (a_.FeedFrame(unit.bytes, len, unit.head.stream_kind, unit.head.frame_rate)) break;
        }
    }

    // The visit of a file ends at its end, at a frame that does not fit the frame buffer or runs
    // past the frame data, at a frame of no data or a short read; the walk goes on with the next
    // table.
    AfterEnd Ended(FrameSource&, Next, const SourceUnit&, uint32_t) override {
        return VisitFrom(table_ + 1) ? AfterEnd::kRead : AfterEnd::kStop;
    }
    void Idle(Next, uint32_t) override {}

private:
    // Opens table `i`'s file at the key frame to play from: `start`'s when given, else the one
    // before `want` (the first one when `want` lies before the file).
    bool Visit(size_t i, const TWalkStart* start, uint32_t want) {
        table_ = i;
        files_.Close();
        char path[zolp::array::kTablePathSize];
        if (!zolp::array::table_path(*a_.m_array.vecTables[i], path, "CBlockArrayRec::PlayTable"))
            return false;
        // The probe searches a damaged file for its first key frame; a reposition or a stop
        // calls it off.
        const int probed = zolp::probe_video_format(path, [this] { return a_.StopRequested(); });
        if (a_.StopRequested() || !files_.Open(i, "CBlockArrayRec::PlayTable")) return false;
        const zolp::source::ArrayFile& file = files_.File();
        a_.m_filter->SetH265(zolp::choose_h265(zolp::get_video_format_setting(), probed,
                                               file.layout.header.dwCodingMark));
        // Start does nothing on a started decoder-renderer: the first file's coding stays. A
        // walk started at a picture's time keeps the pause as it is (a paused player shows the
        // picture and stays paused, also when the walk goes on into the next file).
        a_.StartFilter(!a_.m_bWalkAtTime);

        // Tables and index; the reader never takes more entries than the file holds.
        if (!files_.ReadIndex()) return false;
        const BlockFileLayout& layout = file.layout;
        const uint8_t rate = layout.info.nFrameRate;
        a_.m_nFrameIntervalMs = rate > 0 ? std::max(1000 / rate, 1) : 40;
        const int32_t start_number = static_cast<int32_t>(layout.index_header.nStart);

        // Index scan: the first play entry is the last valid one before the wanted time, or the
        // first valid one at or after it.
        int64_t first_play = -1;
        for (int64_t n = 0; n < file.played; ++n) {
            const index_entry_st& e = layout.entries[static_cast<size_t>(n)];
            if (e.nOffset == 0) continue;
            const uint32_t t = block_time_to_utc(e.nTime);
            if (t < want) {
                first_play = n;
                continue;
            }
            if (first_play < 0) first_play = n;
            zolp::debug_printf("framtime=%s WantTime=%s\r\n", local_time_text(t).c_str(),
                               local_time_text(want).c_str());
            break;
        }
        if (first_play < 0) return false;  // no valid entry
        // A start at a named key frame plays from it.
        const bool named = start != nullptr && start->entry < file.played &&
                           layout.entries[static_cast<size_t>(start->entry)].nOffset != 0;
        if (named) first_play = start->entry;
        // The track index follows the key frames fed from the first one on: each key frame is
        // paired with its own record, also when play starts at the entry before the wanted
        // time.
        const int32_t p = static_cast<int32_t>(start_number + first_play);
        if (!a_.LoadBusInfo(files_.Descriptor(), p)) return false;
        // The first picture's time: the file's first index entry's second in ms plus the ms its
        // key frame's stamp lies after the first key frame's, as for the file played by itself.
        const index_entry_st& key = layout.entries[static_cast<size_t>(first_play)];
        zolp::source::BlockFileSource& frames = files_.Block();
        const int64_t key_ms = frames.KeyFrameMs(static_cast<size_t>(first_play));
        if (!a_.IfCurrentWalk([&] {
                if (named && key_ms >= 0)
                    a_.m_filter->Reposition(block_time_to_utc(key.nTime), key_ms, start->target_ms,
                                            false);
                else if (key_ms >= 0)
                    a_.m_filter->PushTimeMarker(key_ms);
            }))
            return false;
        // Picture times follow each frame's own stamp, as for the file played by itself.
        frames.SetTimeByPicture(key_ms >= 0);
        frames.SeekOffset(key.nOffset);
        counter_ = p;
        return true;
    }

    CBlockArrayRec& a_;
    zolp::source::ArraySource& files_;
    const TWalkStart start_;
    const uint32_t from_;
    size_t table_ = 0;
    int32_t counter_ = 0;  // the track index of the next key frame
};

void CBlockArrayRec::PlayArray() {
    TWalkStart start;
    uint32_t from = 0;
    {
        std::lock_guard<std::mutex> lock(m_csWalk);
        // This walk starts from the latest request, so a start asked for while the thread was
        // on its way here is answered by it and not by a second walk afterwards.
        zolp::reset_event(m_hLoopStart);
        if (m_nWalk == m_nRequest) return;
        m_nWalk = m_nRequest;
        m_bStop = false;
        from = m_dwWantTime.load();
        // A start at a picture's time names its file and key frame (StartWalkAt).
        start = m_walkStart;
    }
    m_bWalkAtTime = start.table >= 0;
    // Damage between frames is stepped over, as every reader of block frames does; the search
    // asks for a stop between its windows.
    zolp::source::ArraySource files(
        m_array.vecTables, [this] { return StopRequested(); }, true);
    WalkFeed walk(*this, files, start, from);
    if (!walk.VisitFrom(0)) return;
    zolp::source::Feeder(files, walk, nullptr).Run();
}

// A refused unit waits until the decoder-renderer may take it (a queue gave up a record, play
// resumed, the queues were emptied for a reposition, or a stop came), then is offered again.
// Sound between a key frame and a picture sought by time is dropped, as the pictures there are
// not shown (a paused decoder-renderer would refuse it and hold the walk before the target). A
// stale walk's unit is dropped.
bool CBlockArrayRec::FeedFrame(const unsigned char* buf, int len, int kind, int rate) {
    bool taken = false;
    const bool audio = kind == zolp::rec::kStreamAudio;
    if (audio && m_filter->IsSeeking()) return true;
    // Taken before the offer: room made after it ends the wait at once.
    const uint64_t mark = m_filter->RoomMark();
    if (!IfCurrentWalk([&] {
            taken = audio ? m_filter->InputAudio(buf, len, rate == 1 ? 25 : 50, kind)
                          : m_filter->InputVideo(buf, len, rate, kind);
        }) ||
        taken)
        return true;
    // A stop asked for after the offer has woken the producers.
    if (!StopRequested()) m_filter->WaitForRoom(mark);
    return false;
}
