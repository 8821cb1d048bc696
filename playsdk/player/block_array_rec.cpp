// CBlockArrayRec: construction, the copy of the caller's array, the control and query
// operations, repositioning and stopping.
#include "playsdk/player/block_array_rec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/sync.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/block_array_table.h"

namespace {
constexpr int kPlayModeQueued = 2;
}  // namespace

CBlockArrayRec::CBlockArrayRec() : m_array(), m_filter(new VideoFilterH264) {
    m_hLoopStart = zolp::create_event(false, true);
    m_thread.SetRunAtOnce(true);
    m_thread.SetProc(&CBlockArrayRec::PlayThreadProc, this);
}

CBlockArrayRec::~CBlockArrayRec() {
    Stop();
    m_array.vecTables.clear();
    m_tables.clear();
    zolp::close_handle(m_hLoopStart);
    m_hLoopStart = nullptr;
}

void CBlockArrayRec::LoadArray(const TBlockFileArray& array) {
    m_array.dwReserved0 = array.dwReserved0;
    m_array.dwChannel = array.dwChannel;
    m_array.dwReqBeginTime = array.dwReqBeginTime;
    m_array.dwReqEndTime = array.dwReqEndTime;
    m_array.dwBeginTime = array.dwBeginTime;
    m_array.dwEndTime = array.dwEndTime;
    std::memcpy(m_array.abyReserved1, array.abyReserved1, sizeof(m_array.abyReserved1));
    std::memcpy(m_array.abyReserved2, array.abyReserved2, sizeof(m_array.abyReserved2));
    std::memcpy(m_array.abyReserved3, array.abyReserved3, sizeof(m_array.abyReserved3));
    for (const TBlockFileTable* table : array.vecTables) {
        // A null entry has nothing to copy; it is left out like a copy that cannot be made.
        if (table == nullptr) continue;
        std::unique_ptr<TBlockFileTable> copy(new (std::nothrow) TBlockFileTable);
        if (!copy) continue;
        std::memset(copy.get(), 0, sizeof(TBlockFileTable));
        std::memcpy(copy.get(), table, sizeof(TBlockFileTable));
        m_array.vecTables.push_back(copy.get());
        m_tables.push_back(std::move(copy));
    }
}

void CBlockArrayRec::SetPlayCallBack(PlayCallBack callback, void* user, long handle) {
    m_filter->SetPlayCallBack(callback, user, handle);
}

unsigned CBlockArrayRec::PlayThreadProc(void* pArg) {
    auto* self = static_cast<CBlockArrayRec*>(pArg);
    // Between walks (before the first, after the last file, after a walk made stale) the
    // thread sleeps until a start is asked for; Stop sets the event too, to end the wait.
    while (self->m_thread.IsRunning()) {
        const uint32_t r = zolp::wait_for(self->m_hLoopStart, INFINITE);
        if (r == zolp::kWaitFailed) {
            zolp::sleep_ms(10);  // no event: never spin
            continue;
        }
        if (self->m_thread.IsRunning()) self->PlayArray();
    }
    return 0;
}

int CBlockArrayRec::Play(HWND hWnd) {
    m_hWnd = hWnd;
    {
        std::lock_guard<std::mutex> lock(m_csWalk);
        m_dwWantTime = m_array.dwBeginTime;
        // A walk may be running when Play comes again: its start is left alone then.
        if (!m_bPlaying.exchange(true)) m_walkStart = TWalkStart();
    }
    m_thread.StartThread();  // nothing when it already runs
    return 1;
}

int CBlockArrayRec::Stop() {
    m_bStop = true;
    m_bPlaying = false;
    // The play thread sleeps between walks and while the decoder-renderer has no room: it is
    // told to stop, then woken.
    m_thread.RequestStop();
    zolp::set_event(m_hLoopStart);
    m_filter->WakeProducers();
    m_thread.SetWaitTime(1000);
    m_thread.StopThread();
    m_filter->Stop();
    return 1;
}

int CBlockArrayRec::Pause(int bPause) {
    if (bPause != 0) {
        zolp::debug_output("pause1");
        m_filter->Pause();
    } else {
        m_filter->Resume();
    }
    return 1;
}

int CBlockArrayRec::Fast() {
    m_filter->Fast();
    return m_filter->GetPlaySpeed();
}

int CBlockArrayRec::Slow() {
    m_filter->Slow();
    return m_filter->GetPlaySpeed();
}

int CBlockArrayRec::GetPlaySpeed() {
    return m_filter->GetPlaySpeed();
}

int CBlockArrayRec::OneByOne() {
    m_filter->OneByOne();
    return 1;
}

void CBlockArrayRec::RequestWalkLocked(const TWalkStart& start) {
    m_walkStart = start;
    ++m_nRequest;
    m_bStop = true;  // stays set until the new walk clears it
    m_filter->Clear();
}

int CBlockArrayRec::SetPlayTime(uint32_t t) {
    {
        std::lock_guard<std::mutex> lock(m_csWalk);
        RequestWalkLocked(TWalkStart());
        m_dwWantTime = t;
        m_dwCurTime = t;
    }
    zolp::set_event(m_hLoopStart);
    return 1;
}

int CBlockArrayRec::PlaySound() {
    m_filter->SetSound(true);
    return 1;
}

int CBlockArrayRec::StopSound() {
    m_filter->SetSound(false);
    return 1;
}

int CBlockArrayRec::SetVolume(uint16_t volume) {
    m_filter->SetVolume(volume);
    return 1;
}

int CBlockArrayRec::GetPicture(const char* pszPath) {
    m_filter->GetPicture(pszPath);
    return 1;
}

std::vector<std::string> CBlockArrayRec::PlayedPaths() const {
    return zolp::array::member_paths(m_array);
}

PlayerFiles CBlockArrayRec::ExportFiles() const {
    PlayerFiles files;
    char path[zolp::array::kTablePathSize];
    for (const TBlockFileTable* table : m_array.vecTables)
        // Every table the walk may play, whatever its span says.
        if (table != nullptr && zolp::array::table_path(*table, path, "export"))
            files.read.push_back({path, zolp::exporter::InputKind::kBlockFile});
    files.members = PlayedPaths();
    return files;
}

double CBlockArrayRec::GroupStartMs() {
    const int64_t shown = GetPlayTimeMs();
    return static_cast<double>(shown >= 0 ? shown : std::max<int64_t>(FirstPictureMs(), 0));
}

uint32_t CBlockArrayRec::GetPlayedTime() const {
    const uint32_t cur = m_dwCurTime.load();
    return cur > m_array.dwBeginTime ? cur - m_array.dwBeginTime : 0;
}

void CBlockArrayRec::StartFilter(bool resume) {
    const bool started = m_filter->IsStarted();
    m_filter->Start(m_hWnd, kPlayModeQueued);
    // A stale walk leaves the pause alone: the reposition that made it stale decides it.
    if (resume || !started) IfCurrentWalk([this] { m_filter->Resume(); });
}
