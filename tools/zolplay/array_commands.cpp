// zolplay's array commands: playing block files as one timeline, and printing a block file's
// position track.
#include "array_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "file_facts.h"
#include "platform/file_io.h"
#include "playsdk/export/position_report.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"
#include "time_option.h"
#include "viewer.h"

namespace zolplay {

// Opens each file just long enough to read its times, then closes it. `array` stores bare pointers
// to the tables that `tables` owns, so `tables` must live as long as `array` is in use. A failure
// partway leaves the tables built so far in both.
bool make_array(const std::vector<std::string>& files, bool verbose,
                std::vector<std::unique_ptr<TBlockFileTable>>* tables, TBlockFileArray* array) {
    // Each table's span comes from the file itself: its first key frame up to one second past
    // its last, on the UTC clock the array counts in.
    for (const std::string& f : files) {
        long h = 0;
        // The >= keeps room for a closing zero, which the memset below supplies, as the memcpy
        // copies the characters alone. A name too long is refused before any open, with the same
        // message.
        if (f.size() >= sizeof(TBlockFileTable::szFilePath) ||
            ZOLP_OpenBlockFile(f.c_str(), h, 0, nullptr, nullptr) == 0 || h == 0) {
            std::fprintf(stderr, "zolplay: cannot open %s as a block file\n", f.c_str());
            return false;
        }
        auto table = std::make_unique<TBlockFileTable>();
        std::memset(table.get(), 0, sizeof(TBlockFileTable));
        table->dwBeginTime = static_cast<ZOLP_DWORD>(ZOLP_GetStartTime(h) - kBlockClockAhead);
        table->dwEndTime = static_cast<ZOLP_DWORD>(ZOLP_GetEndTime(h) - kBlockClockAhead + 1);
        ZOLP_CloseFile(h);
        std::memcpy(table->szFilePath, f.c_str(), f.size());
        if (verbose)
            std::printf("%s: %s .. %s\n", f.c_str(), local_time(table->dwBeginTime).c_str(),
                        local_time(table->dwEndTime).c_str());
        // The bare pointer is taken before the move, which leaves `table` null. When `tables`
        // grows, the owners move but the tables stay where they are, so earlier pointers hold.
        array->vecTables.push_back(table.get());
        tables->push_back(std::move(table));
    }
    // Reached only with an empty file list; it keeps front() and back() off an empty vector and
    // prints nothing.
    if (tables->empty()) return false;
    // The files are not sorted here, so the order given must be the order of time.
    array->dwBeginTime = tables->front()->dwBeginTime;
    array->dwEndTime = tables->back()->dwEndTime;
    return true;
}

int cmd_array(const std::vector<std::string>& args, PlayOptions options) {
    std::vector<std::string> files;
    std::string from;
    for (size_t i = 1; i < args.size(); ++i) {
        const int taken = take_play_option(args, &i, &options);
        if (taken < 0) return 2;
        if (taken > 0) continue;
        if (args[i] == "--from" && i + 1 < args.size())
            from = args[++i];
        else
            files.push_back(args[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: zolplay array FILE1 FILE2 ... [--from TIME]\n");
        return 2;
    }
    uint32_t start = 0;
    const std::string why = from.empty() ? "" : read_time_option("--from", from, &start);
    if (!why.empty()) {
        std::fprintf(stderr, "zolplay: %s\n", why.c_str());
        return 2;
    }
    // Declared at this level so that the tables outlive play_handle, since `array` points into
    // them.
    std::vector<std::unique_ptr<TBlockFileTable>> tables;
    TBlockFileArray array{};
    if (!make_array(files, true, &tables, &array)) return 1;
    // Only the array's begin moves; the tables keep their spans. Testing the text rather than
    // `start` lets a time of 0 count as given.
    if (!from.empty()) array.dwBeginTime = start;
    long handle = 0;
    if (ZOLP_OpenBlockFileArray(&array, handle, on_picture, nullptr) == 0 || handle == 0) {
        std::fprintf(stderr, "zolplay: cannot open the array\n");
        return 1;
    }
    options.array = true;
    // The window takes the shape of the first file's pictures.
    BlockFacts facts;
    // If the facts cannot be read, the size already in `options` stands and playing goes on.
    if (read_block_facts(files[0].c_str(), &facts)) {
        options.width = facts.width;
        options.height = facts.height;
    }
    return play_handle(handle, options, "zolplay array");
}

int cmd_position(const char* path) {
    using namespace zolp::block;
    int fd = zolp::file_open_read(path);
    if (fd < 0) {
        std::fprintf(stderr, "zolplay: cannot open %s\n", path);
        return 1;
    }
    BlockFileLayout layout;
    TBlockIndexHeader track_header{};
    std::vector<TM_APP_BUSINFO> track;
    bool cut_short = false;
    const bool have_layout = read_layout(fd, &layout);
    // Without a layout the track is not read; the kNoTrack put in its place is not reported,
    // because the layout failure returns first.
    const TrackRead got = have_layout ? read_position_track(fd, &track_header, &track, &cut_short)
                                      : TrackRead::kNoTrack;
    zolp::file_close(fd);
    if (!have_layout) {
        std::fprintf(stderr, "zolplay: %s is not a block file\n", path);
        return 1;
    }
    if (got != TrackRead::kLoaded) {
        std::fprintf(
            stderr, "zolplay: %s has %s\n", path,
            got == TrackRead::kNoTrack ? "no position track" : "an inconsistent track header");
        return 1;
    }
    std::printf("%-19s  %-17s %-17s  %-17s %-17s  %s\n", "time (local)", "WGS-84 lat", "lng",
                "GCJ-02 lat", "lng", "speed");
    // Records are numbered like the index entries; each belongs to its entry's key frame.
    const int64_t start = static_cast<int32_t>(layout.index_header.nStart);
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        const index_entry_st& e = layout.entries[i];
        // The record for an entry is found by number, not by time. With an index start of 100 and
        // a track start of 98, entry 3 takes record 100 + 3 - 98 = 5; with a track start of 105 it
        // gets -2 and has no record. The 64-bit sum cannot overflow.
        const int64_t at =
            start + static_cast<int64_t>(i) - static_cast<int32_t>(track_header.nStart);
        // An entry without a frame or a record is passed over, and later entries are still tried.
        // The range test must come before the cast to size_t.
        if (e.nOffset == 0 || at < 0 || at >= static_cast<int64_t>(track.size())) continue;
        const TM_APP_BUSINFO& r = track[static_cast<size_t>(at)];
        double lat = 0, lng = 0;
        zolp::gps::wgs84_to_gcj02(r.LatitudeDegrees(), r.LongitudeDegrees(), &lat, &lng);
        std::printf("%-19s  %17.12f %17.12f  %17.12f %17.12f  %s\n",
                    local_time(block_time_to_utc(e.nTime)).c_str(), r.LatitudeDegrees(),
                    r.LongitudeDegrees(), lat, lng, r.SpeedText().c_str());
    }
    if (cut_short) std::printf("(the track is cut short by the end of the file)\n");
    return 0;
}

}  // namespace zolplay
