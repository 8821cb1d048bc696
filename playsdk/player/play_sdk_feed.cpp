// CPlaySDK: the read thread. It runs the feeder over the open file's frame source: a
// recording's records, or a block file's frames with the players' damage rule. The file
// position of the player's descriptor is the read position: positioning moves it under the read
// lock, and the feed reads from it and leaves it just past what it read.
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/recording_format.h"
#include "playsdk/player/play_sdk.h"
#include "playsdk/source/block_file_source.h"
#include "playsdk/source/feeder.h"
#include "playsdk/source/recording_source.h"
#include "playsdk/support/event_hub.h"

using zolp::source::AfterEnd;
using zolp::source::FrameSource;
using zolp::source::Next;
using zolp::source::SourceUnit;

class CPlaySDK::ReadFeed : public zolp::source::FeedTarget {
public:
    ReadFeed(CPlaySDK& player, bool block)
        : p_(player), block_(block), fd_(block ? player.m_hBlockFile : player.m_hFile) {}

    bool Feeding() override { return p_.m_bPlaying.load() != 0; }

    void StartPass() override {
        // Taken before the look at the file: a reposition or a stop after it ends the wait.
        mark_ = p_.m_readWake.mark();
        ++p_.m_nReadPasses;
    }

    uint32_t Prepare(FrameSource& source) override {
        // From where the last frame ended, or where positioning moved the file.
        source.SeekOffset(zolp::file_seek(fd_, 0, 1));
        return p_.m_pVideoFilter->Serial();
    }

    bool Read(FrameSource& source, const SourceUnit& unit) override {
        zolp::file_seek(fd_, source.Position(), 0);
        end_sent_ = false;
        p_.m_bReposition = 0;
        if (!block_) {
            if (zolp::rec::is_index_point(unit.head, p_.m_bMP3)) ++p_.m_nCurIFrame;
            return true;
        }
        damage_reported_ = false;
        p_.m_bAtEnd = false;
        p_.m_nBlockDataPos = static_cast<uint32_t>(unit.end - p_.m_blockHeader.dwFrameDataOffset);
        return unit.played;  // a frame of a type above audio is read, never played
    }

    void Feed(const SourceUnit& unit, uint32_t serial) override {
        p_.PushUnit(unit.bytes, static_cast<int>(unit.size), unit.head.frame_rate,
                    unit.head.stream_kind, serial);
        const uint32_t first = block_ ? p_.m_blockInfo.StartTime() : p_.m_firstEntry.nTime;
        p_.m_nPlayedTime = unit.head.time - first;
    }

    AfterEnd Ended(FrameSource& source, Next why, const SourceUnit&, uint32_t serial) override {
        if (why == Next::kPending)
            return AfterEnd::kWait;  // the rest of the record is not written yet
        // The end. The file stays open and the feed sleeps until a reposition or a stop (a
        // recording also looks for more of its file); parked at the end, a pass woken for
        // nothing finds the end at once.
        zolp::file_seek(fd_, source.Position(), 0);
        if (!block_) return AfterEnd::kWait;
        // A frame header found, but a frame that does not fit: damage, reported once.
        const bool damaged = why == Next::kDamage;
        report_damage_ = damaged && !damage_reported_;
        damage_reported_ = damage_reported_ || damaged;
        // The end is handed on with the serial read under the read lock, so the video loop
        // drops it when a reposition came meanwhile.
        HandOnEnd(serial);
        p_.m_bAtEnd = true;
        return AfterEnd::kWait;
    }

    void Idle(Next why, uint32_t serial) override {
        if (why == Next::kPending) {
            WaitForGrowth();
            return;
        }
        if (!block_) {
            // The end of a recording, handed on once each time it is reached (again after a
            // record or at a new position); the file is read on when it grows.
            HandOnEnd(serial);
            WaitForGrowth();
            return;
        }
        if (report_damage_)
            zolp::events::Emit(p_.m_pVideoFilter->GetHandle(), ZOLP_EVENT_ERROR, -5,
                               "a damaged frame ends the file: playing ends there");
        report_damage_ = false;
        // The mark was taken before this look: a stop after it has notified since.
        if (p_.m_bPlaying.load() != 0) p_.m_readWake.wait(mark_);
    }

private:
    // Until the file is written to, a reposition or a stop; a file whose changes cannot be
    // noticed is looked at again now and then.
    void WaitForGrowth() {
        if (p_.m_readWake.wait_for(mark_, 0)) return;  // one came since the pass began
        // WakeReadLoop interrupts the watch after it notified m_readWake: one that comes
        // after the look above ends the wait below at once.
        p_.m_growWatch.Wait(p_.m_growWatch.Watching() ? kGrowBackstopMs : kGrowLookMs);
    }

    void HandOnEnd(uint32_t serial) {
        if (!end_sent_ || end_serial_ != serial) p_.m_pVideoFilter->PushEnd(serial);
        end_sent_ = true;
        end_serial_ = serial;
    }

    CPlaySDK& p_;
    const bool block_;
    const int fd_;
    uint64_t mark_ = 0;
    bool end_sent_ = false;  // the end handed on at this position
    uint32_t end_serial_ = 0;
    bool damage_reported_ = false;
    bool report_damage_ = false;
};

void CPlaySDK::ReadThread() {
    zolp::set_thread_name("zolp-read");
    const bool block = m_bBlockFile.load();
    const int fd = block ? m_hBlockFile : m_hFile;
    if (fd < 0) return;
    std::unique_ptr<FrameSource> source;
    if (block) {
        // The players' damage rule: a frame that cannot fit the buffer beside its head, or that
        // runs past the end of the frame data, ends the frames. Picture times follow each
        // frame's own stamp.
        zolp::source::BlockSourceSettings settings;
        settings.max_data = kFrameBufferSize - zolp::rec::kFrameHeadSize;
        settings.time_by_picture = true;
        source = std::make_unique<zolp::source::BlockFileSource>(fd, m_blockHeader, m_blockInfo,
                                                                 &m_blockIndex, settings);
    } else {
        source = std::make_unique<zolp::source::RecordingSource>(
            fd, zolp::source::RecordingSourceSettings{true, true});
    }
    // The file as it is open (followed through the descriptor, so a file renamed or replaced
    // meanwhile is not the one watched).
    if (!block) m_growWatch.Watch("/proc/self/fd/" + std::to_string(fd));
    ReadFeed target(*this, block);
    zolp::source::Feeder(*source, target, &m_csRead).Run();
    m_growWatch.Unwatch();
}
