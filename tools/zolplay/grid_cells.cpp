#include "grid_cells.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "array_commands.h"
#include "file_facts.h"
#include "viewer.h"

namespace zolplay {
namespace {

constexpr long long kStepMs = 40;  // the group's single step

// The file's name without its folder.
std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : between) + p;
    return text;
}

}  // namespace

GridCells::~GridCells() {
    Close();
}

bool GridCells::OpenCell(const std::string& arg, int channel, Cell* cell, const char** kind) {
    cell->path = arg;
    // "F1,F2,...": the block files of one camera, one after another, as an array (a file of
    // that name stays a file).
    if (arg.find(',') != std::string::npos && access(arg.c_str(), F_OK) != 0) {
        std::vector<std::string> files;
        for (size_t at = 0; at <= arg.size();) {
            const size_t comma = std::min(arg.find(',', at), arg.size());
            files.push_back(arg.substr(at, comma - at));
            at = comma + 1;
        }
        std::vector<std::unique_ptr<TBlockFileTable>> tables;
        TBlockFileArray array{};
        if (!make_array(files, false, &tables, &array)) return false;
        array.dwChannel = static_cast<ZOLP_DWORD>(channel);
        if (ZOLP_OpenBlockFileArray(&array, cell->handle, on_picture, nullptr) == 0) {
            std::fprintf(stderr, "zolplay grid: cannot open %s as an array\n", arg.c_str());
            return false;
        }
        // The tables count UTC; the array's pictures keep their files' clock.
        *kind = "array";
        cell->channel = true;
        for (const TBlockFileTable* t : array.vecTables)
            cell->files.emplace_back(
                static_cast<long long>(t->dwBeginTime) * 1000 + kBlockClockAheadMs, t->szFilePath);
        cell->first_ms = static_cast<long long>(array.dwBeginTime) * 1000 + kBlockClockAheadMs;
        cell->end_ms = static_cast<long long>(array.dwEndTime) * 1000 + kBlockClockAheadMs;
        return true;
    }
    const char* path = arg.c_str();
    *kind = kind_name(path);
    if (std::strcmp(*kind, "block file") == 0) {
        if (ZOLP_OpenBlockFile(path, cell->handle, channel, on_picture, nullptr) == 0)
            cell->handle = 0;
    } else if (std::strcmp(*kind, "media file") == 0) {
        cell->handle = open_media(path);
    } else {
        cell->handle = ZOLP_OpenFile(path, on_picture, nullptr);
    }
    if (cell->handle == 0) {
        std::fprintf(stderr, "zolplay grid: cannot open %s: %s\n", path,
                     open_failure_reason(path).c_str());
        return false;
    }
    // A media file has no clock of its own: it is placed when play starts (Start).
    cell->media = std::strcmp(*kind, "media file") == 0;
    cell->channel = std::strcmp(*kind, "block file") == 0;
    if (cell->media) return true;
    cell->first_ms = static_cast<long long>(ZOLP_GetStartTime(cell->handle)) * 1000;
    // The last key frame's second, or the stored length of a block file's pictures.
    cell->end_ms = (static_cast<long long>(ZOLP_GetEndTime(cell->handle)) + 1) * 1000;
    BlockFacts facts;
    if (std::strcmp(*kind, "block file") == 0 && read_block_facts(path, &facts))
        cell->end_ms = std::max(cell->end_ms, cell->first_ms + facts.duration_ms);
    return true;
}

bool GridCells::Open(const std::vector<std::string>& paths, int* code) {
    std::string first_path;  // the first recording, block file or array, and its kind
    const char* first_kind = nullptr;
    for (size_t i = 0; i < paths.size(); ++i) {
        Cell cell;
        const char* kind = "";
        const bool opened = OpenCell(paths[i], static_cast<int>(i + 1), &cell, &kind);
        if (cell.handle != 0) cells_.push_back(cell);
        if (!opened) {
            *code = 1;
            return false;
        }
        if (cell.media) continue;
        // Recordings count UTC, the pictures of block files and arrays eight hours ahead: one
        // group follows one clock.
        const long long offset = std::strcmp(kind, "recording") == 0 ? 0 : kBlockClockAheadMs;
        if (first_kind == nullptr) {
            first_path = cell.path;
            first_kind = kind;
            offset_ms_ = offset;
        } else if (offset != offset_ms_) {
            std::fprintf(stderr,
                         "zolplay grid: %s (%s) and %s (%s) count time on clocks eight "
                         "hours apart: give recordings, or block files and arrays\n",
                         first_path.c_str(), first_kind, cell.path.c_str(), kind);
            *code = 2;
            return false;
        }
    }
    return true;
}

long long GridCells::EarliestMs() const {
    long long first = -1;
    for (const Cell& c : cells_)
        if (c.first_ms >= 0 && (first < 0 || c.first_ms < first)) first = c.first_ms;
    return std::max(first, 0LL);
}

long long GridCells::LatestMs() const {
    long long end = 0;
    for (const Cell& c : cells_) end = std::max(end, c.end_ms);
    return end;
}

bool GridCells::HasClock() const {
    for (const Cell& c : cells_)
        if (!c.media) return true;
    return false;
}

uint32_t GridCells::FirstSecond() const {
    return static_cast<uint32_t>((EarliestMs() - offset_ms_) / 1000);
}

uint32_t GridCells::LastSecond() const {
    return static_cast<uint32_t>((LatestMs() - offset_ms_ - 1) / 1000);
}

bool GridCells::Start(const std::vector<HWND>& windows, uint32_t from) {
    group_ = ZOLP_GroupCreate();
    // The files with a clock first, then the media files, whose start the group places at its
    // time as they join: they begin where play begins.
    for (const bool media : {false, true}) {
        for (size_t i = 0; i < cells_.size(); ++i)
            if (cells_[i].media == media && !Join(cells_[i], windows[i])) return false;
        if (!media && from != 0)
            ZOLP_GroupSetTime(group_, static_cast<long long>(from) * 1000 + offset_ms_);
    }
    ZOLP_GroupPlay(group_);
    return true;
}

bool GridCells::Join(Cell& c, HWND window) {
    if (!c.media) ZOLP_SetDecodeEconomy(c.handle, economy_);
    if (ZOLP_Play(c.handle, window) == 0) {
        std::fprintf(stderr, "zolplay grid: cannot play %s\n", c.path.c_str());
        return false;
    }
    if (decoder_missing(c.path.c_str())) return false;
    // The first member gives the group its time: the picture it shows.
    if (ZOLP_GroupAdd(group_, c.handle) == 0) {
        std::fprintf(stderr, "zolplay grid: %s cannot join the others' group\n", c.path.c_str());
        return false;
    }
    if (c.media) {
        c.first_ms = std::max(GroupMs(), 0LL);
        c.end_ms = c.first_ms + static_cast<long long>(ZOLP_GetEndTime(c.handle)) * 1000;
    }
    return true;
}

long long GridCells::ShownMs(const Cell& c) const {
    const long long shown = ZOLP_GetPlayTimeMs(c.handle);
    // A media file's picture times count from its start.
    return c.media && shown >= 0 ? c.first_ms + shown : shown;
}

std::string GridCells::TogglePause() {
    paused_ = !paused_;
    if (paused_)
        ZOLP_GroupPause(group_);
    else
        ZOLP_GroupPlay(group_);
    return (paused_ ? "paused at " : "playing from ") + TimeText(GroupMs());
}

std::string GridCells::Step(int direction) {
    // A step holds the group; space plays on from the picture stepped to. Steps stay within
    // the footage.
    paused_ = true;
    const long long now = GroupMs();
    if ((direction < 0 && now - kStepMs < EarliestMs()) ||
        (direction > 0 && now + kStepMs >= LatestMs())) {
        ZOLP_GroupPause(group_);
        return (direction < 0 ? "at the first picture " : "at the last picture ") + TimeText(now);
    }
    ZOLP_GroupStep(group_, direction);
    return (direction > 0 ? "step to " : "step back to ") + TimeText(GroupMs());
}

std::string GridCells::ChangeSpeed(int delta) {
    const int level = std::clamp(ZOLP_GroupGetSpeed(group_) + delta, -4, 4);
    ZOLP_GroupSetSpeed(group_, level);
    return "speed level " + std::to_string(ZOLP_GroupGetSpeed(group_));
}

std::string GridCells::Move(long long ms) {
    ZOLP_GroupSetTime(group_, std::clamp(GroupMs() + ms, EarliestMs(), LatestMs() - 1));
    return "to " + TimeText(GroupMs());
}

std::string GridCells::TimeText(long long ms) const {
    if (ms < 0) return "-";
    const long long local = ms - offset_ms_;
    char frac[8];
    std::snprintf(frac, sizeof(frac), ".%03lld", local % 1000);
    const std::string t = local_time(static_cast<unsigned long>(local / 1000));
    return (t.size() > 11 ? t.substr(11) : t) + frac;
}

std::vector<std::string> GridCells::LabelParts(const Cell& c) const {
    std::vector<std::string> parts;
    if (c.channel) parts.push_back("ch" + std::to_string(ZOLP_GetCurChannel(c.handle)));
    const long long shown = ShownMs(c);
    // An array: the last file that begins at or before the picture (the first before any).
    std::string name = c.files.empty() ? c.path : c.files.front().second;
    for (const auto& [begins, path] : c.files)
        if (begins <= shown) name = path;
    parts.push_back(base_name(name));
    parts.push_back(TimeText(shown));
    return parts;
}

std::string GridCells::Label(size_t cell) const {
    return join(LabelParts(cells_[cell]), "  ");
}

std::string GridCells::StatusLine() const {
    std::string line = "group " + TimeText(GroupMs()) + "  speed " +
                       std::to_string(ZOLP_GroupGetSpeed(group_)) +
                       (paused_ ? "  paused" : "  playing");
    for (size_t i = 0; i < cells_.size(); ++i)
        line += " | [" + std::to_string(i + 1) + "] " + join(LabelParts(cells_[i]), " ");
    return line;
}

bool GridCells::AnyShown() const {
    for (const Cell& c : cells_)
        if (ShownMs(c) >= 0) return true;
    return false;
}

bool GridCells::PastEnd() const {
    return GroupMs() >= LatestMs();
}

int GridCells::Finish(ProgressLine& printer) {
    paused_ = true;
    ZOLP_GroupPause(group_);
    // The cells go on to the picture for the group's time as they stop: the line once it has
    // stood still for 100 ms (at most a second).
    std::string line = StatusLine();
    for (int still = 0, looks = 0; still < 5 && looks < 50; ++looks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string now = StatusLine();
        still = now == line ? still + 1 : 0;
        line.swap(now);
    }
    printer.Say(line);
    const bool shown = AnyShown();
    Close();
    if (shown) return 0;
    std::fprintf(stderr, "zolplay grid: nothing was shown\n");
    return 1;
}

void GridCells::Close() {
    if (group_ != 0) ZOLP_GroupPause(group_);
    for (Cell& c : cells_)
        if (c.handle != 0) ZOLP_CloseFile(c.handle);
    cells_.clear();
    if (group_ != 0) ZOLP_GroupDestroy(group_);
    group_ = 0;
}

}  // namespace zolplay
