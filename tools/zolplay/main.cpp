// zolplay: the viewer and command-line tool of the library.
//
//   zolplay FILE            plays FILE in a window (or headless without a display)
//   zolplay --compressed FILE   plays a block file on the compressed playback path
//   zolplay info FILE       prints what the index says about FILE
//   zolplay analyse FILE    writes FILE.txt, the frame report of a recording
//   zolplay clip FILE OUT --from T --to T   cuts a stretch of a block file
//   zolplay array FILE...   plays block files as one timeline
//   zolplay grid FILE...    plays up to 16 cameras side by side, in step as one group
//   zolplay position FILE   prints a block file's position track
//   zolplay export FILE... OUT.mp4   writes the footage as an MP4 (or .mkv, .mov) file
//   zolplay track FILE... --format F   writes the position track as GPX, KML, GeoJSON or CSV
//   zolplay serve DIR       serves DIR's footage to a web browser for review
//   zolplay sheet FILE... OUT.png   a contact sheet; zolplay route FILE... OUT.svg   the route
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "ZOLPlaySDK.h"
#include "array_commands.h"
#include "environment_check.h"
#include "export_commands.h"
#include "file_facts.h"
#include "grid_command.h"
#include "output_guard.h"
#include "serve_command.h"
#include "time_option.h"
#include "viewer.h"

namespace {

using zolplay::kBlockClockAhead;  // block files count UTC + 8 h

// command_usage() cuts the help of single commands out of this text by column, so its layout is a
// rule: a synopsis line begins with "usage: " or seven spaces and then "zolplay", a command's
// description with two spaces and its name, and the lines that go on with a description with at
// least eleven spaces. A new command needs both kinds of line here for `zolplay COMMAND --help` to
// describe it.
const char kUsage[] =
    "usage: zolplay [--headless] [--seconds N] [--compressed] [--stretch] [--exit-at-end] "
    "FILE\n"
    "       zolplay info FILE\n"
    "       zolplay analyse [--force] FILE\n"
    "       zolplay clip FILE OUT --from TIME --to TIME [--force]\n"
    "       zolplay array [--headless] [--seconds N] [--from TIME] FILE1 FILE2 ...\n"
    "       zolplay grid [--headless] [--seconds N] [--from TIME] [--economy[=all|nonref]]\n"
    "                    FILE1 FILE2 ...\n"
    "       zolplay position FILE\n"
    "       zolplay export FILE... OUT.mp4|.mkv|.mov [--from TIME] [--to TIME] [--force]\n"
    "       zolplay track FILE... --format gpx|kml|geojson|csv [-o OUT] [--force]\n"
    "       zolplay track FILE... -o OUT.gpx|.kml|.geojson|.csv [--force]\n"
    "       zolplay sheet FILE... OUT.png|.jpg [--every 60s] [--columns 6] [--force]\n"
    "       zolplay route FILE... OUT.svg|.png|.jpg [--force]\n"
    "       zolplay serve DIR [--bind ADDR] [--port N]\n"
    "       zolplay version\n"
    "       zolplay --help | --version\n"
    "\n"
    "FILE is a recording or block file (.tmm) or a media file: a .nvm file, or any file\n"
    "FFmpeg reads with a video stream (.mp4, .mkv, ...), told by its content.\n"
    "  info     what the index says: times, length, key frames, picture size\n"
    "  analyse  writes FILE.txt, the frame report of a recording\n"
    "  clip     cuts the stretch of a block file between two times into OUT\n"
    "  array    plays block files one after another as one timeline (--from: a local\n"
    "           \"YYYY-MM-DD HH:MM:SS\" or seconds since 1970), showing the time, speed\n"
    "           and position; there left/right move 10 s, down/up a minute; it takes\n"
    "           the play options (--stretch, --exit-at-end) too\n"
    "  grid     tiles up to 16 recordings, block files, arrays (a cell F1,F2,...) or media\n"
    "           files in one window, 1x1 to 4x4, in step as one group (--from as for\n"
    "           array); the keys act on the group; each cell shows its channel and time;\n"
    "           --economy decodes pictures at least twice their cell's size both ways\n"
    "           without the deblocking filter (=nonref: only on non-reference pictures)\n"
    "  position prints a block file's position track\n"
    "  export   writes a recording, a block file or block files (as one array) into an\n"
    "           MP4, Matroska (.mkv) or QuickTime (.mov) file, by OUT's name, that ordinary\n"
    "           players read (the video as recorded); TIME as for --from\n"
    "  track    writes the position track of block files (to standard output without -o)\n"
    "  sheet    draws a thumbnail of every --every seconds into a PNG or JPEG (.jpg)\n"
    "           picture, by OUT's name; several block files as one array\n"
    "  route    draws the track and its speed into an SVG, PNG or JPEG picture, by\n"
    "           OUT's name\n"
    "  serve    serves the recordings and block files of DIR to a web browser: the link\n"
    "           it prints (with its access token) opens a page that plays them, several\n"
    "           cameras in step, with the route and downloads; on 127.0.0.1 port 8080\n"
    "           unless --bind and --port say otherwise (--port 0: any free port)\n"
    "  version  the library's version (--version too)\n"
    "TIME is seconds since 1970 (0 to 4294967295) or a local \"YYYY-MM-DD HH:MM:SS\"\n"
    "(the time may be left out, or its seconds); anything else is refused.\n"
    "The file a command writes is its last FILE or -o OUT. A recording, block file or\n"
    "media file (told by its content) is never written over; another existing file\n"
    "only with --force. Its extension names its format (none: .mp4, .png, .svg); one the\n"
    "command does not write is refused with the formats it does.\n"
    "\n"
    "Playing opens a window when a display is available, of the picture's shape (the\n"
    "picture keeps it, with black bars, unless --stretch); it stays on the last picture\n"
    "until q (--exit-at-end closes it there). The title shows the time of the picture on\n"
    "show and whether it is paused. Keys, in the window or on the terminal:\n"
    "  space        pause / resume (also after single steps)\n"
    "  .            one picture further, then hold it\n"
    "  ,            one picture back, then hold it (recordings, block files, grid)\n"
    "  + -          faster / slower (speed levels -4..4)\n"
    "  right left   one key frame forward / back (arrays: 10 s; media files: 5 s)\n"
    "  up down      ten key frames forward / back (arrays: a minute; media: 50 s)\n"
    "A move keeps a pause or single steps: the picture moved to is held.\n"
    "  s            snapshot of the picture on show (zolplay-<time>.bmp)\n"
    "  m            sound on / off\n"
    "  q Esc        quit\n"
    "Without a display, or with --headless, it plays into a memory surface and\n"
    "prints its progress (the keys come from the terminal when standard input is one);\n"
    "--seconds N (a positive number) stops after N seconds. Every run ends with the\n"
    "line \"N pictures shown\".\n"
    "--compressed plays a block file on the compressed path (the arrow keys then move\n"
    "by time; speed and single steps do not exist there).\n"
    "The exit status is 0 when pictures were shown, 1 when nothing was, 2 for bad usage.\n"
    "Set ZOLP_DEBUG=1 to see the library's trace lines on standard error;\n"
    "ZOLP_AUDIO_OUT=alsa|null|wav:PATH chooses the sound output.\n";

// Hands `code` back so that a caller can write `return usage(stderr, 2)`. Help that was asked for
// goes to standard output with 0, bad usage to standard error with 2.
int usage(FILE* out, int code) {
    std::fputs(kUsage, out);
    return code;
}

// The lines of the usage text about command `cmd`: its synopsis ("usage: zolplay info FILE"),
// and with `described` what it does; "" for no such command.
std::string command_usage(const std::string& cmd, bool described) {
    // Walks the text once, line by line, and gathers two strings side by side: the synopsis lines,
    // which stand near the top, and the description, which stands further down and may run over
    // several lines.
    const std::string text = kUsage;
    std::string synopsis, description;
    bool in_description = false;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // A last line without a line feed still counts; `at` then lands one past the end and the
        // loop stops.
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        // The space after the name makes it match as a whole word, so the start of a longer
        // command name does not count.
        const size_t name = line.find("zolplay " + cmd + " ");
        const bool is_synopsis = line.rfind("usage: ", 0) == 0 || line.rfind("       ", 0) == 0;
        // The command must stand right behind the seven characters of "usage: " or the indent: "
        // zolplay info FILE" has its "zolplay" at 7 and is taken, while a mention further into a
        // line is not. A command with two synopsis lines, such as track, gets both.
        if (is_synopsis && name != std::string::npos && name <= 7)
            synopsis += "usage: " + line.substr(name) + "\n";
        // Two spaces, the name and a space open the description. Other lines with the same indent,
        // such as the next command's or the keys', do not match and end it below.
        if (line.rfind("  " + cmd + " ", 0) == 0) {
            in_description = true;
            description += line + "\n";
        } else if (in_description && line.rfind("           ", 0) == 0) {
            description += line + "\n";
        } else {
            // Whatever is neither the first line nor an indented further one closes the
            // description, so the eleven-space lines of the next command are not added to this
            // one.
            in_description = false;
        }
    }
    // main() takes "" to mean that the word is no command, so a description without a synopsis
    // also counts as none.
    if (synopsis.empty()) return "";
    return described ? synopsis + description : synopsis;
}

// Bad usage of one command: its synopsis on standard error, exit status 2.
int command_usage_error(const std::string& cmd) {
    // Leaves the description out, so that an error stays a line or two long. The name must be
    // spelled as in the usage text, otherwise nothing is printed.
    std::fputs(command_usage(cmd, false).c_str(), stderr);
    return 2;
}

// `--help` or `-h` after a command: its own usage on standard output.
bool asks_help(const std::vector<std::string>& args) {
    // Starts behind the command's name. The word counts wherever it stands, even where an option's
    // value would be.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--help" || args[i] == "-h") return true;
    return false;
}

// For a file whose opening has just failed. The reason is worked out from the path, as there is no
// handle to ask; the result 1 is the exit status of the command.
int cannot_open(const char* path) {
    std::fprintf(stderr, "zolplay: cannot open %s: %s\n", path,
                 zolplay::open_failure_reason(path).c_str());
    return 1;
}

void print_media_info(long handle) {
    // Media files: their length from the start, the picture size and the streams.
    std::vector<char> text(static_cast<size_t>(ZOLP_GetMediaInfo(handle, nullptr, 0)) + 1);
    // The first call, without a buffer, gave the size to allot. The extra byte keeps the buffer
    // from being empty when that answer is 0, and the vector starts out as zeros.
    ZOLP_GetMediaInfo(handle, text.data(), static_cast<int>(text.size()));
    std::printf("length:      %lu s\n", ZOLP_GetEndTime(handle));
    std::string info = text.data();
    size_t at = 0;
    // Each line of the text becomes one printed line: "picture X" is printed as "size: X", its
    // first 8 characters cut off, and the others go below it without a label. A last line without
    // a line feed is printed too.
    while (at < info.size()) {
        size_t nl = info.find('\n', at);
        if (nl == std::string::npos) nl = info.size();
        std::string line = info.substr(at, nl - at);
        if (line.rfind("picture ", 0) == 0)
            std::printf("size:        %s\n", line.c_str() + 8);
        else
            std::printf("             %s\n", line.c_str());
        at = nl + 1;
    }
}

// The coding of the pictures (from the first key frame as decoded, else the head's mark), the
// sound and the position track of a recording or block file.
void print_contents(const char* path, bool h265_mark) {
    // The sources of the coding are asked in the order of their weight: what the file's content
    // says, then what a key frame decodes as, and only then the mark in the head, which is printed
    // with the remark that nothing decodes. The decoder is not asked when the content has already
    // told the coding.
    const zolplay::ContentFacts facts = zolplay::read_content_facts(path);
    // A recording's by its parameter sets, a block file's by its first key frame as decoded.
    const int decoded = facts.coding != nullptr ? 0 : ZOLP_GetVideoFormat(path);
    const char* coding = facts.coding != nullptr ? facts.coding
                         : decoded == 2          ? "H.265"
                         : decoded == 1          ? "H.264"
                         : h265_mark ? "H.265 (by the head's mark; no key frame decodes)"
                                     : "unknown (no key frame decodes)";
    std::printf("coding:      %s\n", coding);
    if (facts.sound)
        std::printf("sound:       ADPCM voice\n");
    else
        std::printf("sound:       none in the first %d frames\n", facts.frames_looked_at);
    // The track line is for block files only. A negative count means that there is no track, while
    // 0 is printed as a count.
    if (std::strcmp(zolplay::kind_name(path), "block file") != 0) return;
    if (facts.track_records < 0)
        std::printf("track:       none\n");
    else
        std::printf("track:       %ld position records\n", facts.track_records);
}

// Opens the file as whatever kind it is, then prints one of three layouts: media file, block file
// or recording. From here on each way out must close the handle; only the failed opening returns
// without doing so.
int cmd_info(const char* path) {
    long handle = zolplay::open_any(path);
    if (handle == 0) return cannot_open(path);
    const std::string kind = zolplay::open_kind(handle, path);
    std::printf("file:        %s\n", path);
    std::printf("kind:        %s\n", kind.c_str());
    // Media files have no clock, recorder or channel to show, so they leave before the times are
    // read as seconds since 1970.
    if (kind == "media file") {
        print_media_info(handle);
        ZOLP_CloseFile(handle);
        return 0;
    }
    // For a recording the length counts both the first and the last second: start 100 and end 159
    // print as about 60 s. Without key frames, or with an end before the start, it prints 0, as
    // the unsigned difference would otherwise wrap to a huge number.
    const unsigned long start = ZOLP_GetStartTime(handle);
    const unsigned long end = ZOLP_GetEndTime(handle);
    const unsigned long whole = ZOLP_GetFileTime(handle);
    // The file's clock is named once; every time shown is the local time of its instant.
    const bool block = kind == "block file";
    // Taken off block file times before they are shown: with the clock eight hours ahead, a start
    // of 36000 stands for the instant 7200. A recording's times are UTC already and lose nothing.
    const unsigned long ahead = block ? kBlockClockAhead : 0;
    std::printf("clock:       %s; the times here are local, as the viewer shows them\n",
                block ? "the recorder's, eight hours ahead of UTC" : "UTC");
    std::printf("recorder:    %d\n", ZOLP_GetEcrType(handle));
    std::printf("start:       %s\n", zolplay::local_time(start - ahead).c_str());
    std::printf("end:         %s\n", zolplay::local_time(end - ahead).c_str());
    if (block) {
        // The library answers 0 for a block file's picture size and indexing: the file's own
        // head tells the size and the length of its pictures.
        zolplay::BlockFacts facts;
        // When the head cannot be read, `known` is false: the length then falls back on the key
        // frames' span, and the size and rate lines are left out instead of printed as 0.
        const bool known = zolplay::read_block_facts(path, &facts);
        if (known && facts.duration_ms > 0)
            std::printf("length:      %.2f s of pictures (first to last key frame: %lu s)\n",
                        facts.duration_ms / 1000.0, whole);
        else
            std::printf("length:      %lu s from the first to the last key frame\n", whole);
        std::printf("key frames:  %lu\n", ZOLP_GetIFrames(handle));
        if (known && facts.width > 0 && facts.height > 0)
            std::printf("size:        %dx%d\n", facts.width, facts.height);
        if (known && facts.fps > 0) std::printf("rate:        %d pictures a second\n", facts.fps);
        std::printf("channel:     %lu\n", ZOLP_GetCurChannel(handle));
        print_contents(path, known && facts.h265_mark);
    } else {
        // Frame times are whole seconds: the pictures cover the seconds from first to last.
        std::printf("length:      about %lu s of pictures (first to last key frame: %lu s)\n",
                    end >= start && ZOLP_GetIFrames(handle) > 0 ? end - start + 1 : 0, whole);
        std::printf("key frames:  %lu\n", ZOLP_GetIFrames(handle));
        if (ZOLP_GetWidth(handle) > 0 && ZOLP_GetHeight(handle) > 0)
            std::printf("size:        %lux%lu\n", ZOLP_GetWidth(handle), ZOLP_GetHeight(handle));
        std::printf("channel:     %lu\n", ZOLP_GetCurChannel(handle));
        std::printf("indexed:     %.0f%%\n", ZOLP_GetBuildIndex(handle) * 100.0);
        print_contents(path, false);
    }
    ZOLP_CloseFile(handle);
    return 0;
}

// ZOLP_ClipFile takes calendar times and not seconds, so an instant is broken down in the
// machine's time zone. struct tm counts years from 1900 and months from 0: tm_year 100 with tm_mon
// 0 is January 2000.
COleDateTime to_date(long long utc) {
    time_t t = static_cast<time_t>(utc);
    struct tm local = {};
    localtime_r(&t, &local);
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
}

// A refusal exits with 1, which keeps it apart from the 2 of bad usage.
int clip_refused(const std::string& why) {
    std::fprintf(stderr, "zolplay: no clip: %s\n", why.c_str());
    return 1;
}

// Checks from cheap to costly: the words of the command, the two times, the kind of the input, and
// then, with the file open, its range and the output. The library cuts only when all of that has
// passed. The arguments come as a copy because the option parsing takes words out of them.
int cmd_clip(std::vector<std::string> args) {
    zolplay::OutputChoice choice;
    std::string why;
    // Must run before the loop below, which would take "-o" and "--force" for file names.
    if (!zolplay::take_output_options(&args, &choice, &why)) {
        std::fprintf(stderr, "zolplay: %s\n", why.c_str());
        return command_usage_error("clip");
    }
    std::string from, to;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        // An option that stands last, without its value, is counted as a file; the checks below
        // then end in the usage message.
        if (args[i] == "--from" && i + 1 < args.size())
            from = args[++i];
        else if (args[i] == "--to" && i + 1 < args.size())
            to = args[++i];
        else
            files.push_back(args[i]);
    }
    // Only two names make the second one the output. With -o the call moves nothing, so two names
    // together with -o remain two files and are refused next.
    if (files.size() == 2) zolplay::take_positional_output(&files, &choice);
    if (files.size() != 1 || choice.path.empty() || from.empty() || to.empty())
        return command_usage_error("clip");
    long long begin = 0, end = 0;
    // Both options go through the same reader and differ only in where the text comes from and
    // where the number goes. The first one that does not parse ends the command.
    for (const auto& [option, text, value] :
         {std::make_tuple("--from", &from, &begin), std::make_tuple("--to", &to, &end)}) {
        why = zolplay::read_time_option(option, *text, zolplay::TimeSpan::kAnyDate, value);
        if (!why.empty()) {
            std::fprintf(stderr, "zolplay: %s\n", why.c_str());
            return 2;
        }
    }
    // The output joins the list before the two pointers are taken: a later push_back could move
    // the strings and leave the pointers dangling.
    files.push_back(choice.path);
    const char* input = files[0].c_str();
    const char* output = files[1].c_str();
    const std::string kind = zolplay::kind_name(input);
    // Told by content before the file is opened, so that a recording or media file gets a message
    // naming its kind and not a failed opening.
    if (kind != "block file")
        return clip_refused(files[0] + " is a " + kind + ": clips are cut from block files");
    long handle = 0;
    if (ZOLP_OpenBlockFile(input, handle, 0, nullptr, nullptr) == 0 || handle == 0)
        return cannot_open(input);
    // From here on all times are UTC seconds, the clock of `begin` and `end`. They are signed,
    // since taking off the eight hours can lead below 0.
    const long long first = static_cast<long long>(ZOLP_GetStartTime(handle)) - kBlockClockAhead;
    const long long last = static_cast<long long>(ZOLP_GetEndTime(handle)) - kBlockClockAhead;
    // Times the block clock cannot hold (before 1970, past 2106) stand for the file's ends.
    const long long top = 0xFFFFFFFFll - kBlockClockAhead;
    // With eight hours, `top` is 4294967295 - 28800 = 4294938495. This has to come before the
    // range checks, which would otherwise refuse such a time as outside the file.
    for (long long* t : {&begin, &end}) {
        if (*t < 0) *t = first;
        if (*t > top) *t = last;
    }
    // Gathers every reason against the clip in one place, so that a single branch below closes the
    // handle. The order decides the message: an output that is the input is named as that before
    // the general guard would call it a block file.
    auto refusal = [&]() -> std::string {
        if (zolplay::same_file(input, output)) return "the output " + files[1] + " is the input";
        const std::string existing = zolplay::output_refusal(output, choice.force);
        if (!existing.empty()) return existing;
        if (begin > end) return "the start lies after the end";
        // Touching the file's range is enough. In a file from 100 to 200, the times 150 to 500
        // pass, while 201 to 300 are refused.
        if (begin > last || end < first)
            return "the times lie outside the file, which runs from " + zolplay::local_time(first) +
                   " to " + zolplay::local_time(last) + " (local)";
        const std::string unwritable = zolplay::output_unwritable_reason(output);
        return unwritable.empty() ? "" : "cannot write " + files[1] + ": " + unwritable;
    };
    why = refusal();
    if (!why.empty()) {
        ZOLP_CloseFile(handle);
        return clip_refused(why);
    }
    COleDateTime b = to_date(begin), e = to_date(end);
    // The result is kept so that the handle is closed on success and failure alike before anything
    // is reported.
    const int ok = ZOLP_ClipFile(handle, output, &b, &e);
    ZOLP_CloseFile(handle);
    // The checks above leave the library's own reason, or no stretch between two key frames.
    char reason[1024] = "";
    if (ok == 0)
        return clip_refused(ZOLP_GetLastError(reason, sizeof(reason)) != ZOLP_ERROR_NOTHING
                                ? zolplay::library_reason()
                                : "the times lie on the same key frame (a clip runs from one key "
                                  "frame to a later one)");
    // On success the path alone goes to standard output, where a script can pick it up; messages
    // about failures go to standard error.
    std::printf("%s\n", output);
    return 0;
}

int cmd_analyse(const char* path, bool force) {
    // The report goes beside the recording; an existing file there is replaced only with --force.
    const std::string report = std::string(path) + ".txt";
    // Asked before the analysis starts, so a refused report costs no work and leaves the existing
    // file as it is.
    const std::string refused = zolplay::output_refusal(report, force);
    if (!refused.empty()) {
        std::fprintf(stderr, "zolplay: %s\n", refused.c_str());
        return 1;
    }
    // Anything but 0 is success. Only after a failure does the code below look for the reason,
    // from the most telling to the most general: the wrong kind of file, a report that cannot be
    // written, a file that does not open.
    if (ZOLP_AnalyseFile(path) != 0) {
        std::printf("%s.txt\n", path);
        return 0;
    }
    const std::string kind = zolplay::kind_name(path);
    bool other_kind = kind == "media file";
    // A block file is called the wrong kind only if it opens. One that does not open goes on to
    // the last message, which gives the reason for that instead.
    if (kind == "block file") {
        long handle = 0;
        if (ZOLP_OpenBlockFile(path, handle, 0, nullptr, nullptr) != 0 && handle != 0) {
            other_kind = true;
            ZOLP_CloseFile(handle);
        }
    }
    if (other_kind) {
        std::fprintf(stderr, "zolplay: cannot analyse %s: it is a %s: analyse takes recordings\n",
                     path, kind.c_str());
        return 1;
    }
    const std::string why = zolplay::output_unwritable_reason(report.c_str());
    // Asked for recordings only, as they are what the report is made from; for another file the
    // state of the report's place would hide the real reason.
    if (kind == "recording" && !why.empty()) {
        std::fprintf(stderr, "zolplay: cannot write %s: %s\n", report.c_str(), why.c_str());
        return 1;
    }
    // The rest: files of no known kind, recordings whose report could have been written, and block
    // files that do not open.
    std::fprintf(stderr, "zolplay: cannot analyse %s: %s\n", path,
                 zolplay::open_failure_reason(path).c_str());
    return 1;
}

}  // namespace

// The first word decides: a command's name leads to that command, anything else is read as the
// play options and FILE. A file with the name of a command must therefore be given with a path,
// such as ./info.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage(stderr, 2);
    zolplay::check_sound_output();
    zolplay::quiet_ffmpeg_log();
    // A reference into `args`, so `args` must stay unchanged from here on; clip takes a copy of it
    // and analyse builds its own list.
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return usage(stdout, 0);
    // The first number comes from the header this tool was built with, the second from the library
    // that is loaded; the two can differ.
    if (cmd == "version" || cmd == "--version") {
        std::printf("zolplay %d.%d.%d (ZOLPlaySDK %s)\n", ZOLP_VERSION_MAJOR, ZOLP_VERSION_MINOR,
                    ZOLP_VERSION_PATCH, ZOLP_GetLibraryVersion());
        return 0;
    }
    // Comes before the commands, so that none of them has to know --help. When the first word is
    // no command, its usage is empty and the words go on to the play options.
    if (asks_help(args) && !command_usage(cmd, false).empty()) {
        std::fputs(command_usage(cmd, true).c_str(), stdout);
        return 0;
    }
    if (cmd == "clip") return cmd_clip(args);
    if (cmd == "array") return zolplay::cmd_array(args, zolplay::PlayOptions{});
    if (cmd == "grid") return zolplay::cmd_grid(args, zolplay::PlayOptions{});
    if (cmd == "export") return zolplay::cmd_export(args);
    if (cmd == "serve") return zolplay::cmd_serve(args);
    if (cmd == "track") return zolplay::cmd_track(args);
    if (cmd == "sheet") return zolplay::cmd_sheet(args);
    if (cmd == "route") return zolplay::cmd_route(args);
    if (cmd == "position") {
        if (args.size() != 2) return command_usage_error(cmd);
        return zolplay::cmd_position(args[1].c_str());
    }
    if (cmd == "analyse" || cmd == "analyze") {
        // A list of its own, since --force is taken out of it. The option may stand before or
        // after FILE; a second --force stays in the list and counts as one more name.
        std::vector<std::string> rest(args.begin() + 1, args.end());
        const auto at = std::find(rest.begin(), rest.end(), "--force");
        const bool force = at != rest.end();
        if (force) rest.erase(at);
        // The usage text knows only this spelling, so "analyze" asks for the usage of "analyse"
        // too.
        if (rest.size() != 1) return command_usage_error("analyse");
        return cmd_analyse(rest[0].c_str(), force);
    }
    if (cmd == "info") {
        if (args.size() != 2) return command_usage_error(cmd);
        return cmd_info(args[1].c_str());
    }
    // No command was named, so the words are play options and one FILE, read from index 0 as there
    // is no command's name to skip.
    zolplay::PlayOptions options;
    std::string file;
    for (size_t i = 0; i < args.size(); ++i) {
        // Gets the address of `i` so that it can step over an option's value. Below 0 ends with
        // bad usage, above 0 means the word is used up, and 0 leaves it to the tests below.
        const int taken = zolplay::take_play_option(args, &i, &options);
        if (taken < 0) return 2;
        if (taken > 0) continue;
        if (args[i] == "--compressed") {
            options.compressed = true;
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "zolplay: unknown option %s\n", args[i].c_str());
            return usage(stderr, 2);
        } else if (file.empty()) {
            file = args[i];
        } else {
            // A second name is refused and not played after the first: several files need the
            // array or grid command.
            return usage(stderr, 2);
        }
    }
    // Options alone, or an empty name, leave nothing to play.
    if (file.empty()) return usage(stderr, 2);
    return zolplay::play(file.c_str(), options);
}
