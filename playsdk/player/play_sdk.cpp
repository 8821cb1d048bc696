// CPlaySDK: construction, opening and indexing a recording, the small queries.
#include "playsdk/player/play_sdk.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/output_file.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/formats/record_walker.h"
#include "playsdk/formats/recording_format.h"

namespace {

bool path_exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool ends_with4(const char* path, const char* tail) {
    size_t n = std::strlen(path);
    return n >= 4 && std::memcmp(path + n - 4, tail, 4) == 0;
}

}  // namespace

// What the analysis adds to the plain scan: the report file it writes a line to per frame.
// The report is written beside its path and replaces it when the scan has ended.
struct CPlaySDK::ScanReport {
    zolp::OutputFile out;
    FILE* file = nullptr;  // owned by `out`
};

CPlaySDK::CPlaySDK() : m_pVideoFilter(new VideoFilterH264) {}

CPlaySDK::~CPlaySDK() {
    Stop();
    // The read thread may still be finishing its last pass; it must be gone before the
    // fields it uses are.
    JoinReadThread();
    CloseFile();
    if (m_hBlockFile >= 0) {
        // A block file that was opened but never played is closed here.
        zolp::file_close(m_hBlockFile);
        m_hBlockFile = -1;
    }
}

void CPlaySDK::CloseFile() {
    // The read thread reads and seeks this descriptor: it ends before the descriptor is
    // closed, so it can never touch a file that reuses the number.
    if (m_hReadThread != nullptr) {
        m_bPlaying = 0;
        JoinReadThread();
    }
    if (m_hFile >= 0) {
        zolp::file_close(m_hFile);
        m_hFile = -1;
    }
    m_index.clear();
}

bool CPlaySDK::StorePath(const char* pszFile) {
    // The path buffer holds 259 characters; a longer path is refused rather than cut.
    if (pszFile == nullptr || std::strlen(pszFile) >= sizeof(m_szPath)) return false;
    std::memset(m_szPath, 0, sizeof(m_szPath));
    std::memcpy(m_szPath, pszFile, std::strlen(pszFile));
    return true;
}

int CPlaySDK::OpenFile(const char* pszFile) {
    return OpenRecording(pszFile, nullptr);
}

int CPlaySDK::OpenRecording(const char* pszFile, ScanReport* report) {
    CloseFile();
    if (pszFile == nullptr || !path_exists(pszFile)) return 0;
    if (!StorePath(pszFile)) return 0;
    m_bMP3 = ends_with4(pszFile, ".MP3");
    m_hFile = zolp::file_open_read(pszFile);
    if (m_hFile < 0) return 0;

    // The file head, read once: a file too short for it does not open.
    unsigned char raw[zolp::rec::kRecordingHeadSize];
    if (zolp::file_seek(m_hFile, 0, 0) != 0 ||
        zolp::file_read(m_hFile, raw, sizeof(raw)) != zolp::rec::kRecordingHeadSize) {
        CloseFile();
        return 0;
    }
    const TRecordFileHead head = TRecordFileHead::Parse(raw);
    if (!zolp::rec::is_accepted_ecr_type(head.nEcrType) || !Scan(head, report)) {
        CloseFile();
        return 0;
    }
    return 1;
}

bool CPlaySDK::Scan(const TRecordFileHead& head, ScanReport* report) {
    m_nEcrType = zolp::rec::normalize_ecr_type(head.nEcrType);
    int64_t file_size = zolp::file_size(m_hFile);
    if (file_size < 0) return false;

    std::string report_path;
    if (report != nullptr) {
        report_path = std::string(m_szPath) + ".txt";
        std::string error;
        if (report->out.Open(report_path, {m_szPath}, &error, {m_hFile}))
            report->file = report->out.Stream();
        if (report->file == nullptr) {
            zolp::debug_printf("analysis: %s not written: %s\r\n", report_path.c_str(),
                               error.empty() ? "cannot write it" : error.c_str());
            return false;
        }
    }

    m_nValidFrames = 0;
    m_nIFrames = 0;
    m_nCurIFrame = 0;
    m_index.clear();

    // One pass over the record heads; payloads are stepped over, damage resynchronised one
    // byte at a time (the walker keeps a window of the file so that costs no extra reads).
    zolp::rec::RecordWalker walker(m_hFile, file_size);
    zolp::rec::RecordHead rec;
    m_indexMs.clear();
    m_nLastInterval = 0;
    int64_t video_ms = 0;  // ms of the video record since the first key frame
    while (walker.Next(&rec)) {
        ++m_nValidFrames;
        const bool index_point = zolp::rec::is_index_point(rec.header, m_bMP3);
        if (rec.header.stream_kind == zolp::rec::kStreamVideo && !m_index.empty()) {
            video_ms += rec.header.interval;
            m_nLastInterval = rec.header.interval;
        }
        if (report != nullptr) {
            char when[128] = "";
            time_t t = static_cast<time_t>(rec.header.time);
            struct tm local;
            if (localtime_r(&t, &local) != nullptr)
                std::strftime(when, sizeof(when), "%m/%d/%y %H:%M:%S", &local);
            std::fprintf(report->file, "%d\t%s\t%s\n", static_cast<int>(m_nValidFrames),
                         rec.header.TypeText().c_str(), when);
        }
        if (index_point) {
            m_indexMs.push_back(video_ms);
            ++m_nIFrames;
            tag_IFRAME entry = {static_cast<uint32_t>(rec.nSize), rec.header.time, 1,
                                static_cast<uint32_t>(rec.offset), m_nIFrames};
            if (m_index.empty()) {
                m_firstEntry = entry;
                m_nWidth = rec.header.width;
                m_nHeight = rec.header.height;
            }
            m_lastEntry = entry;
            m_index.push_back(entry);
        }
        if (file_size > 0)
            m_fBuildIndex = static_cast<float>(static_cast<double>(rec.offset) /
                                               static_cast<double>(file_size));
    }
    m_fBuildIndex = 1.0f;
    m_nLastVideoMs = video_ms;
    if (report != nullptr) {
        report->file = nullptr;
        std::string error;
        if (!report->out.Commit(&error)) {
            zolp::debug_printf("analysis: %s not written: %s\r\n", report_path.c_str(),
                               error.c_str());
            return false;
        }
    }
    return true;
}

int CPlaySDK::AnalyseFile(const char* pszFile) {
    ScanReport report;
    return OpenRecording(pszFile, &report);
}

int CPlaySDK::GetFileTime(unsigned int& start, unsigned int& end) const {
    start = m_firstEntry.nTime;
    end = m_lastEntry.nTime;
    return 1;
}

uint32_t CPlaySDK::GetPlayedTime() const {
    return m_nPlayedTime.load();
}

uint32_t CPlaySDK::GetCurTime() const {
    return m_pVideoFilter->GetPlayedTime();
}

void CPlaySDK::SetPlayCallBack(PlayCallBack callback, void* user, long handle) {
    m_pVideoFilter->SetPlayCallBack(callback, user, handle);
}

void CPlaySDK::End(bool close_file) {
    Stop();
    if (close_file) CloseFile();
}

PlayerFiles CPlaySDK::ExportFiles() const {
    PlayerFiles files;
    if (m_szPath[0] != '\0')
        files.read.push_back({m_szPath, IsBlockFile() ? zolp::exporter::InputKind::kBlockFile
                                                      : zolp::exporter::InputKind::kRecording});
    return files;
}

zolp::group::GroupMember* CPlaySDK::AsGroupMember() {
    return this;
}

bool CPlaySDK::CanFollowGroup() {
    return IsPlaying() && GetEcrType() == zolp::rec::kEcrTypePlayed;
}

double CPlaySDK::GroupStartMs() {
    const int64_t shown = GetPlayTimeMs();
    return static_cast<double>(shown >= 0 ? shown : FirstPictureMs());
}
