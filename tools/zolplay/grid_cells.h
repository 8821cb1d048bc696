// The cells of zolplay grid: one recording, block file or media file each, played into a window of
// its own (an X11 child window or a memory surface), all members of one group. The keys' actions,
// the labels and the status line are here; the window and the headless run only call them. Used on
// the tool's main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZOLPlaySDK.h"
#include "progress_line.h"

namespace zolplay {

class GridCells {
public:
    // At most this many cells: 4x4.
    static constexpr size_t kMostCells = 16;

    ~GridCells();

    // Opens every cell (block files and arrays with the channel of their cell, counted from
    // 1); false, with the reason on standard error and the exit code in *code, when one does
    // not open or the files are of kinds that count time on different clocks.
    bool Open(const std::vector<std::string>& paths, int* code);
    size_t Count() const { return cells_.size(); }

    // Whether a recording or block file is among the files: media files have no clock of their
    // own, the others set the group's.
    bool HasClock() const;
    // Where the footage of the recordings and block files begins and ends, on the local clock
    // of --from (seconds since 1970): the earliest start and the latest end.
    uint32_t FirstSecond() const;
    uint32_t LastSecond() const;

    // Plays each cell into its window and adds it to one group, which then moves to `from`
    // (a local time; 0: the first cell's first picture) and plays. False, with the reason on
    // standard error, when a cell does not play or cannot join the group.
    bool Start(const std::vector<HWND>& windows, uint32_t from);
    // The decoding economy (ZOLP_ECONOMY_*) of the cells that have one, for their windows when
    // they are at most half their pictures' size; before Start.
    void SetDecodeEconomy(int mode) { economy_ = mode; }

    // The keys: pause and resume, one picture on or back, a speed level up or down, a move by
    // `ms` held within the footage. Each answers the line that says what it did.
    std::string TogglePause();
    std::string Step(int direction);
    std::string ChangeSpeed(int delta);
    std::string Move(long long ms);
    bool Paused() const { return paused_; }

    // "ch1  cam1.tmm  22:13:21.200": the cell's channel (block files and arrays only, which
    // have one), the file it shows (of an array, the one that holds its picture) and its
    // picture time, for its label.
    std::string Label(size_t cell) const;
    // "group 22:13:21.200  speed 0  playing | [1] ch1 cam1.tmm 22:13:21.200 | [2] rec.tmm -":
    // the group's time, speed and state, then each cell's label ("-" before its first picture).
    std::string StatusLine() const;
    // Whether a cell has shown a picture.
    bool AnyShown() const;
    // Whether the group's time lies past the end of every file's footage.
    bool PastEnd() const;

    // Holds the group, prints the status once the cells stand still and closes every file; the
    // exit code: 0 when pictures were shown, 1 (with a line on standard error) when none was.
    int Finish(ProgressLine& printer);
    // Stops the group and closes every file.
    void Close();

private:
    struct Cell {
        std::string path;
        long handle = 0;
        bool channel = false;  // a block file or array: its label names its channel
        // An array's files and where each begins on the group's clock, in play order.
        std::vector<std::pair<long long, std::string>> files;
        bool media = false;       // a media file: placed on the group's clock as it joins
        long long first_ms = -1;  // the footage on the group's clock
        long long end_ms = 0;
    };
    // Opens one cell: a file, or "F1,F2,..." as an array of block files; `kind` as
    // kind_name tells it, or "array". False, with the reason on standard error, when it does
    // not open.
    static bool OpenCell(const std::string& arg, int channel, Cell* cell, const char** kind);
    // Plays a cell into `window` and adds it to the group.
    bool Join(Cell& c, HWND window);
    // The cell's parts of its label: "ch1", the file it shows, its picture time.
    std::vector<std::string> LabelParts(const Cell& c) const;
    // The cell's picture time on the group's clock, -1 before its first picture.
    long long ShownMs(const Cell& c) const;
    // A time on the group's clock (the files' own, in ms) as local "HH:MM:SS.mmm", or "-".
    std::string TimeText(long long ms) const;
    long long GroupMs() const { return ZOLP_GroupGetTime(group_); }
    // The earliest first picture and the latest end of the files, on the group's clock.
    long long EarliestMs() const;
    long long LatestMs() const;

    std::vector<Cell> cells_;
    long group_ = 0;
    long long offset_ms_ = 0;  // the files' clock minus the local clock of --from
    bool paused_ = false;
    int economy_ = ZOLP_ECONOMY_OFF;
};

}  // namespace zolplay
