// zolplay: the viewer and command-line tool of the library.
//
//   zolplay FILE            plays FILE in a window (or headless without a display)
//   zolplay --compressed FILE   plays a block file on the compressed playback path
//   zolplay info FILE       prints what the index says about FILE
//   zolplay analyse FILE    writes FILE.txt, the frame report of a recording
//   zolplay array FILE...   plays block files as one timeline
//   zolplay position FILE   prints a block file's position track
//   zolplay export FILE... OUT.mp4   writes the footage as an MP4 file
//   zolplay track FILE... --format F   writes the position track as GPX, KML, GeoJSON or CSV
//   zolplay sheet FILE OUT.png   a contact sheet; zolplay route FILE... OUT.svg   the route
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "array_commands.h"
#include "export_commands.h"
#include "viewer.h"

namespace {

int usage(FILE* out, int code) {
    std::fprintf(
        out,
        "usage: zolplay [--headless] [--seconds N] [--compressed] FILE\n"
        "       zolplay info FILE\n"
        "       zolplay analyse FILE\n"
        "       zolplay array [--headless] [--seconds N] [--from TIME] FILE1 FILE2 ...\n"
        "       zolplay position FILE\n"
        "       zolplay export FILE... OUT.mp4 [--from TIME] [--to TIME]\n"
        "       zolplay track FILE... --format gpx|kml|geojson|csv [-o OUT]\n"
        "       zolplay sheet FILE OUT.png [--every 60s] [--columns 6]\n"
        "       zolplay route FILE... OUT.svg\n"
        "       zolplay version\n"
        "\n"
        "FILE is a recording or block file (.tmm) or a media file (.nvm).\n"
        "Playing opens a window when a display is available; keys:\n"
        "  space pause/resume   s snapshot (zolplay-<time>.bmp)   m sound on/off   q quit\n"
        "Without a display, or with --headless, it plays into a memory surface and\n"
        "prints its progress on one line; --seconds N stops after N seconds.\n"
        "--compressed plays a block file on the compressed path (the arrow keys then move\n"
        "by time; speed and single steps do not exist there).\n"
        "An array plays block files one after another as one timeline (--from: a local\n"
        "\"YYYY-MM-DD HH:MM:SS\" or seconds since 1970) and shows the time, speed and\n"
        "position; left/right move 10 s, down/up a minute. position prints the track.\n"
        "export writes a recording, a block file or block files (as one array) into an\n"
        "MP4 file that ordinary players read; TIME as for --from. track writes the\n"
        "position track of block files (to standard output without -o). sheet draws a\n"
        "thumbnail of every --every seconds; route draws the track and its speed.\n"
        "Set ZOLP_DEBUG=1 to see the library's trace lines on standard error;\n"
        "ZOLP_AUDIO_OUT=alsa|null|wav:PATH chooses the sound output.\n");
    return code;
}

int cmd_info(const char* path) {
    long handle = zolplay::open_any(path);
    if (handle == 0) {
        std::fprintf(stderr, "zolplay: cannot open %s\n", path);
        return 1;
    }
    std::printf("file:        %s\n", path);
    std::printf("kind:        %s\n", zolplay::kind_name(path));
    if (std::strcmp(zolplay::kind_name(path), "media file") == 0) {
        // Media files: their length from the start, the picture size and the streams.
        std::vector<char> text(static_cast<size_t>(ZOLP_GetMediaInfo(handle, nullptr, 0)) + 1);
        ZOLP_GetMediaInfo(handle, text.data(), static_cast<int>(text.size()));
        std::printf("length:      %lu s\n", ZOLP_GetEndTime(handle));
        std::string info = text.data();
        size_t at = 0;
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
        ZOLP_CloseFile(handle);
        return 0;
    }
    unsigned long start = ZOLP_GetStartTime(handle);
    unsigned long end = ZOLP_GetEndTime(handle);
    std::printf("recorder:    %d\n", ZOLP_GetEcrType(handle));
    if (std::strcmp(zolplay::kind_name(path), "block file") == 0) {
        // Block files count on a clock eight hours ahead of UTC; clip times are local times.
        std::printf("start:       %lu (block clock; %s local)\n", start,
                    zolplay::local_time(start - 28800).c_str());
        std::printf("end:         %lu (block clock; %s local)\n", end,
                    zolplay::local_time(end - 28800).c_str());
    } else {
        std::printf("start:       %lu (%s)\n", start, zolplay::local_time(start).c_str());
        std::printf("end:         %lu (%s)\n", end, zolplay::local_time(end).c_str());
    }
    std::printf("length:      %lu s\n", ZOLP_GetFileTime(handle));
    std::printf("key frames:  %lu\n", ZOLP_GetIFrames(handle));
    std::printf("size:        %lux%lu\n", ZOLP_GetWidth(handle), ZOLP_GetHeight(handle));
    std::printf("channel:     %lu\n", ZOLP_GetCurChannel(handle));
    std::printf("indexed:     %.0f%%\n", ZOLP_GetBuildIndex(handle) * 100.0);
    ZOLP_CloseFile(handle);
    return 0;
}

bool parse_local_time(const std::string& text, COleDateTime* out) {
    int y, mo, d, h = 0, mi = 0, sec = 0;
    int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
    return n >= 3 && out->SetDateTime(y, mo, d, h, mi, sec) == 0;
}

int cmd_clip(const std::vector<std::string>& args) {
    std::string from, to;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--from" && i + 1 < args.size())
            from = args[++i];
        else if (args[i] == "--to" && i + 1 < args.size())
            to = args[++i];
        else
            files.push_back(args[i]);
    }
    COleDateTime begin, end;
    if (files.size() != 2 || !parse_local_time(from, &begin) || !parse_local_time(to, &end))
        return usage(stderr, 2);
    long handle = 0;
    if (ZOLP_OpenBlockFile(files[0].c_str(), handle, 0, nullptr, nullptr) == 0 || handle == 0) {
        std::fprintf(stderr, "zolplay: cannot open %s as a block file\n", files[0].c_str());
        return 1;
    }
    int ok = ZOLP_ClipFile(handle, files[1].c_str(), &begin, &end);
    ZOLP_CloseFile(handle);
    if (ok == 0) {
        std::fprintf(stderr,
                     "zolplay: no clip: the times must lie on two different key frames of the "
                     "file, the start before the end\n");
        return 1;
    }
    std::printf("%s\n", files[1].c_str());
    return 0;
}

int cmd_analyse(const char* path) {
    if (ZOLP_AnalyseFile(path) == 0) {
        std::fprintf(stderr, "zolplay: cannot analyse %s\n", path);
        return 1;
    }
    std::printf("%s.txt\n", path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage(stderr, 2);
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return usage(stdout, 0);
    if (cmd == "version") {
        std::printf("ZOLPlaySDK %s\n", ZOLP_GetLibraryVersion());
        return 0;
    }
    if (cmd == "clip") return cmd_clip(args);
    if (cmd == "array") return zolplay::cmd_array(args, zolplay::PlayOptions{});
    if (cmd == "export") return zolplay::cmd_export(args);
    if (cmd == "track") return zolplay::cmd_track(args);
    if (cmd == "sheet") return zolplay::cmd_sheet(args);
    if (cmd == "route") return zolplay::cmd_route(args);
    if (cmd == "position") {
        if (args.size() != 2) return usage(stderr, 2);
        return zolplay::cmd_position(args[1].c_str());
    }
    if (cmd == "info" || cmd == "analyse" || cmd == "analyze") {
        if (args.size() != 2) return usage(stderr, 2);
        return cmd == "info" ? cmd_info(args[1].c_str()) : cmd_analyse(args[1].c_str());
    }
    zolplay::PlayOptions options;
    std::string file;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--headless") {
            options.headless = true;
        } else if (args[i] == "--compressed") {
            options.compressed = true;
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            options.seconds = std::atof(args[++i].c_str());
        } else if (!args[i].empty() && args[i][0] == '-') {
            std::fprintf(stderr, "zolplay: unknown option %s\n", args[i].c_str());
            return usage(stderr, 2);
        } else if (file.empty()) {
            file = args[i];
        } else {
            return usage(stderr, 2);
        }
    }
    if (file.empty()) return usage(stderr, 2);
    return zolplay::play(file.c_str(), options);
}
