// zolplay's export commands. One file is opened as what its name and content say (a recording
// or a block file); several are opened as an array of block files.
#include "export_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ZOLPlaySDK.h"
#include "array_commands.h"
#include "viewer.h"

namespace zolplay {
namespace {

// The handle of one file, or of an array of block files; 0 with a message when it does not open.
long open_inputs(const std::vector<std::string>& files) {
    if (files.size() == 1) {
        long handle = open_any(files[0].c_str());
        if (handle == 0) std::fprintf(stderr, "zolplay: cannot open %s\n", files[0].c_str());
        return handle;
    }
    std::vector<std::unique_ptr<TBlockFileTable>> tables;
    TBlockFileArray array{};
    if (!make_array(files, false, &tables, &array)) return 0;
    long handle = 0;
    if (ZOLP_OpenBlockFileArray(&array, handle, nullptr, nullptr) == 0 || handle == 0) {
        std::fprintf(stderr, "zolplay: cannot open the array\n");
        return 0;
    }
    return handle;
}

int show_progress(int percent, void*) {
    std::fprintf(stderr, "\rexporting: %3d%%", percent);
    if (percent >= 100) std::fprintf(stderr, "\n");
    return 1;
}

}  // namespace

int cmd_export(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    uint32_t from = 0, to = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const bool is_from = args[i] == "--from", is_to = args[i] == "--to";
        if ((is_from || is_to) && i + 1 < args.size()) {
            if (!parse_time(args[++i], is_from ? &from : &to)) {
                std::fprintf(stderr, "zolplay: %s needs \"YYYY-MM-DD HH:MM:SS\" or seconds\n",
                             args[i - 1].c_str());
                return 2;
            }
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() < 2) {
        std::fprintf(stderr, "usage: zolplay export FILE... OUT.mp4 [--from TIME] [--to TIME]\n");
        return 2;
    }
    const std::string out = files.back();
    files.pop_back();
    long handle = open_inputs(files);
    if (handle == 0) return 1;
    const int rc = ZOLP_ExportMp4(handle, out.c_str(), from, to, show_progress, nullptr);
    ZOLP_CloseFile(handle);
    if (rc != 1) {
        std::fprintf(stderr, "zolplay: %s not written (ZOLP_DEBUG=1 tells why)\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

int cmd_track(const std::vector<std::string>& args) {
    static const char* const kFormats[] = {"gpx", "kml", "geojson", "csv"};
    std::vector<std::string> files;
    std::string out;
    int format = -1;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--format" && i + 1 < args.size()) {
            ++i;
            for (int f = 0; f < 4; ++f)
                if (args[i] == kFormats[f]) format = f;
        } else if (args[i] == "-o" && i + 1 < args.size()) {
            out = args[++i];
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty() || format < 0) {
        std::fprintf(stderr,
                     "usage: zolplay track FILE... --format gpx|kml|geojson|csv [-o OUT]\n");
        return 2;
    }
    long handle = open_inputs(files);
    if (handle == 0) return 1;
    int skipped = 0, points = -1;
    if (!out.empty()) {
        points = ZOLP_ExportTrack(handle, out.c_str(), format, &skipped);
    } else {
        std::vector<char> text(static_cast<size_t>(ZOLP_GetTrackText(handle, format, nullptr, 0)));
        if (!text.empty() &&
            ZOLP_GetTrackText(handle, format, text.data(), static_cast<int>(text.size())) > 0) {
            std::fputs(text.data(), stdout);
            points = 0;
        }
    }
    ZOLP_CloseFile(handle);
    if (points < 0) {
        std::fprintf(stderr, "zolplay: no position track to write\n");
        return 1;
    }
    if (!out.empty())
        std::fprintf(stderr, "%s: %d points, %d without a fix left out\n", out.c_str(), points,
                     skipped);
    return 0;
}

int cmd_sheet(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int every = 60, columns = 6;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--every" && i + 1 < args.size())
            every = std::atoi(args[++i].c_str());  // "60s" reads as 60
        else if (args[i] == "--columns" && i + 1 < args.size())
            columns = std::atoi(args[++i].c_str());
        else
            files.push_back(args[i]);
    }
    if (files.size() != 2 || every <= 0 || columns <= 0) {
        std::fprintf(stderr, "usage: zolplay sheet FILE OUT.png [--every 60s] [--columns 6]\n");
        return 2;
    }
    long handle = open_inputs({files[0]});
    if (handle == 0) return 1;
    const int n = ZOLP_ExportContactSheet(handle, files[1].c_str(), every, columns);
    ZOLP_CloseFile(handle);
    if (n < 0) {
        std::fprintf(stderr, "zolplay: %s not written (ZOLP_DEBUG=1 tells why)\n",
                     files[1].c_str());
        return 1;
    }
    std::printf("%s: %d thumbnails\n", files[1].c_str(), n);
    return 0;
}

int cmd_route(const std::vector<std::string>& args) {
    std::vector<std::string> files(args.begin() + 1, args.end());
    if (files.size() < 2) {
        std::fprintf(stderr, "usage: zolplay route FILE... OUT.svg\n");
        return 2;
    }
    const std::string out = files.back();
    files.pop_back();
    long handle = open_inputs(files);
    if (handle == 0) return 1;
    int skipped = 0;
    const int points = ZOLP_ExportTrack(handle, out.c_str(), ZOLP_TRACK_SVG, &skipped);
    ZOLP_CloseFile(handle);
    if (points < 0) {
        std::fprintf(stderr, "zolplay: no position track to draw\n");
        return 1;
    }
    std::printf("%s: %d points, %d without a fix left out\n", out.c_str(), points, skipped);
    return 0;
}

}  // namespace zolplay
