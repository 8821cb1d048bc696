// zolplay's export commands. One file is opened as what its name and content say (a recording
// or a block file); several are opened as an array of block files.
#include "export_commands.h"

#include <dlfcn.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZOLPlaySDK.h"
#include "array_commands.h"
#include "file_facts.h"
#include "output_guard.h"
#include "time_option.h"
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

// Takes -o OUT and --force out of `args`; false, with the reason and `usage` on standard error,
// when they are malformed.
bool output_options(std::vector<std::string>* args, OutputChoice* out, const char* usage) {
    std::string why;
    if (take_output_options(args, out, &why)) return true;
    std::fprintf(stderr, "zolplay: %s\n%s\n", why.c_str(), usage);
    return false;
}

// The value of `option`: a positive whole number (at most nine digits), `suffix` allowed after
// it ("60s"); false, with the reason on standard error, for anything else.
bool parse_count(const std::string& option, const std::string& text, const char* suffix, int* out) {
    std::string digits = text;
    const size_t n = std::strlen(suffix);
    if (n > 0 && digits.size() > n && digits.compare(digits.size() - n, n, suffix) == 0)
        digits.resize(digits.size() - n);
    int v = 0;
    bool ok = !digits.empty() && digits.size() <= 9;
    for (size_t i = 0; ok && i < digits.size(); ++i) {
        ok = digits[i] >= '0' && digits[i] <= '9';
        v = v * 10 + (digits[i] - '0');
    }
    if (ok && v > 0) {
        *out = v;
        return true;
    }
    std::fprintf(stderr, "zolplay: %s needs a positive whole number: \"%s\" is not one\n",
                 option.c_str(), text.c_str());
    return false;
}

// The export's progress, rewritten in place on a terminal only: into a pipe or a file it
// would be a hundred lines of noise.
int show_progress(int percent, void*) {
    if (isatty(STDERR_FILENO) == 0) return 1;
    std::fprintf(stderr, "\rexporting: %3d%%", percent);
    if (percent >= 100) std::fprintf(stderr, "\n");
    return 1;
}

// "zolplay: OUT not written: <the library's reason>".
void not_written(const std::string& out) {
    std::fprintf(stderr, "zolplay: %s not written: %s\n", out.c_str(), library_reason().c_str());
}

// The formats a command writes, told by the output's extension (in any letter case); a name
// without one gets the first.
struct NamedFormat {
    const char* extension;
    int code;
    const char* name;
};
constexpr int kSvg = -1;  // the route as SVG: ZOLP_ExportTrack's ZOLP_TRACK_SVG
constexpr NamedFormat kVideoFormats[] = {{".mp4", ZOLP_CONTAINER_MP4, "MP4"},
                                         {".mkv", ZOLP_CONTAINER_MKV, "Matroska"},
                                         {".mov", ZOLP_CONTAINER_MOV, "QuickTime"}};
constexpr NamedFormat kSheetFormats[] = {{".png", ZOLP_PICTURE_PNG, "PNG"},
                                         {".jpg", ZOLP_PICTURE_JPEG, "JPEG"},
                                         {".jpeg", ZOLP_PICTURE_JPEG, "JPEG"}};
constexpr NamedFormat kRouteFormats[] = {{".svg", kSvg, "SVG"},
                                         {".png", ZOLP_PICTURE_PNG, "PNG"},
                                         {".jpg", ZOLP_PICTURE_JPEG, "JPEG"},
                                         {".jpeg", ZOLP_PICTURE_JPEG, "JPEG"}};
// --format takes each one's extension without its dot.
constexpr NamedFormat kTrackFormats[] = {{".gpx", ZOLP_TRACK_GPX, "GPX"},
                                         {".kml", ZOLP_TRACK_KML, "KML"},
                                         {".geojson", ZOLP_TRACK_GEOJSON, "GeoJSON"},
                                         {".csv", ZOLP_TRACK_CSV, "CSV"}};

// The file name of `out` without its folders.
std::string file_name_of(const std::string& out) {
    const size_t slash = out.rfind('/');
    return slash == std::string::npos ? out : out.substr(slash + 1);
}

// The extension of a file name from its last dot; "" for none (a name such as ".mp4" has none).
std::string extension_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
}

// The format of `formats` that the extension of `name` names; null for none.
template <size_t N>
const NamedFormat* format_named_by(const std::string& name, const NamedFormat (&formats)[N]) {
    if (extension_of(name).empty()) return nullptr;
    for (const NamedFormat& f : formats)
        if (ends_with(name.c_str(), f.extension)) return &f;
    return nullptr;
}

// Whether libavformat writes a format under the extension of `name` (a container or a picture:
// .avi, .ts, .webm, .gif, .bmp, ...). It is loaded for this question only, so that the tool
// runs where FFmpeg's libraries do not load (and says why it cannot play); there the answer is
// no.
bool ffmpeg_knows(const std::string& name) {
    const std::string soname = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    void* library = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    using GuessFormat = const AVOutputFormat* (*)(const char*, const char*, const char*);
    const auto guess = reinterpret_cast<GuessFormat>(::dlsym(library, "av_guess_format"));
    const bool known = guess != nullptr && guess(nullptr, name.c_str(), nullptr) != nullptr;
    ::dlclose(library);
    return known;
}

// Whether the extension of `name` names a format of its own: one of the tool's outputs, or one
// FFmpeg writes. Such a name would hold what its extension does not say.
bool names_a_format(const std::string& name) {
    return format_named_by(name, kVideoFormats) != nullptr ||
           format_named_by(name, kRouteFormats) != nullptr ||
           format_named_by(name, kTrackFormats) != nullptr || ffmpeg_knows(name);
}

// "PNG (.png) or JPEG (.jpg, .jpeg)".
template <size_t N>
std::string format_list(const NamedFormat (&formats)[N]) {
    std::vector<std::pair<std::string, std::string>> named;  // name, its extensions
    for (const NamedFormat& f : formats) {
        if (!named.empty() && named.back().first == f.name)
            named.back().second += std::string(", ") + f.extension;
        else
            named.emplace_back(f.name, f.extension);
    }
    std::string out;
    for (size_t i = 0; i < named.size(); ++i)
        out += (i == 0                  ? ""
                : i + 1 == named.size() ? " or "
                                        : ", ") +
               named[i].first + " (" + named[i].second + ")";
    return out;
}

// The format `command` writes into `out`; false, with the formats it writes on standard error,
// for an extension that names another format (nothing is written then). A name without an
// extension gets the first format, and so does a name given with -o whose extension names no
// format at all (".out").
template <size_t N>
bool output_format(const char* command, const std::string& out, bool named_by_option,
                   const NamedFormat (&formats)[N], const char* what, int* code) {
    const std::string name = file_name_of(out);
    const std::string extension = extension_of(name);
    if (const NamedFormat* f = format_named_by(name, formats)) {
        *code = f->code;
        return true;
    }
    if (extension.empty() || (named_by_option && !names_a_format(name))) {
        *code = formats[0].code;
        return true;
    }
    std::fprintf(stderr, "zolplay: %s not written: %s writes %s %s; %s is none of them\n",
                 out.c_str(), command, format_list(formats).c_str(), what, extension.c_str());
    return false;
}

}  // namespace

int cmd_export(std::vector<std::string> args) {
    static const char kUsage[] =
        "usage: zolplay export FILE... OUT.mp4|OUT.mkv|OUT.mov|-o OUT [--from TIME] [--to TIME] "
        "[--force]";
    OutputChoice output;
    if (!output_options(&args, &output, kUsage)) return 2;
    std::vector<std::string> files;
    uint32_t from = 0, to = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const bool is_from = args[i] == "--from", is_to = args[i] == "--to";
        if ((is_from || is_to) && i + 1 < args.size()) {
            const std::string why = read_time_option(args[i], args[i + 1], is_from ? &from : &to);
            ++i;
            if (!why.empty()) {
                std::fprintf(stderr, "zolplay: %s\n", why.c_str());
                return 2;
            }
        } else {
            files.push_back(args[i]);
        }
    }
    take_positional_output(&files, &output);
    if (files.empty() || output.path.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::string out = output.path;
    if (!output_allowed(output)) return 1;
    int container = ZOLP_CONTAINER_MP4;
    if (!output_format("export", out, output.named, kVideoFormats, "files (the video as recorded)",
                       &container))
        return 2;
    long handle = open_inputs(files);
    if (handle == 0) return 1;
    // MP4 through its own call, whose name the reasons of its failures give.
    const int rc =
        container == ZOLP_CONTAINER_MP4
            ? ZOLP_ExportMp4(handle, out.c_str(), from, to, show_progress, nullptr)
            : ZOLP_ExportVideo(handle, out.c_str(), container, from, to, show_progress, nullptr);
    ZOLP_CloseFile(handle);
    if (rc != 1) {
        not_written(out);
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

int cmd_track(std::vector<std::string> args) {
    static const char kUsage[] =
        "usage: zolplay track FILE... --format gpx|kml|geojson|csv [-o OUT [--force]]\n"
        "       zolplay track FILE... -o OUT.gpx|OUT.kml|OUT.geojson|OUT.csv [--force]";
    OutputChoice output;
    if (!output_options(&args, &output, kUsage)) return 2;
    std::vector<std::string> files;
    const NamedFormat* format = nullptr;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--format" && i + 1 < args.size()) {
            ++i;
            format = nullptr;
            for (const NamedFormat& f : kTrackFormats)
                if (args[i] == f.extension + 1) format = &f;
            if (format == nullptr) {
                std::fprintf(
                    stderr, "zolplay: --format needs gpx, kml, geojson or csv: \"%s\" is not one\n",
                    args[i].c_str());
                return 2;
            }
        } else {
            files.push_back(args[i]);
        }
    }
    // The output's extension chooses the format without --format, and must not name another
    // track format with it.
    const std::string out = output.path;
    if (const NamedFormat* named = format_named_by(file_name_of(out), kTrackFormats)) {
        if (format != nullptr && format->code != named->code) {
            std::fprintf(stderr,
                         "zolplay: %s not written: --format %s asks for %s, but the name's "
                         "extension %s says %s\n",
                         out.c_str(), format->extension + 1, format->name,
                         extension_of(file_name_of(out)).c_str(), named->name);
            return 2;
        }
        format = named;
    } else if (!out.empty() && names_a_format(file_name_of(out))) {
        std::fprintf(stderr, "zolplay: %s not written: track writes %s files; %s is none of them\n",
                     out.c_str(), format_list(kTrackFormats).c_str(),
                     extension_of(file_name_of(out)).c_str());
        return 2;
    }
    if (files.empty() || format == nullptr) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // Without -o the track goes to standard output.
    if (!out.empty() && !output_allowed(output)) return 1;
    long handle = open_inputs(files);
    if (handle == 0) return 1;
    int skipped = 0, points = -1;
    if (!out.empty()) {
        points = ZOLP_ExportTrack(handle, out.c_str(), format->code, &skipped);
    } else {
        const int need = ZOLP_GetTrackText(handle, format->code, nullptr, 0);
        std::string text(static_cast<size_t>(std::max(need, 0)), '\0');
        if (need > 0 && ZOLP_GetTrackText(handle, format->code, text.data(), need) > 0) {
            std::fputs(text.c_str(), stdout);
            points = 0;
        }
    }
    ZOLP_CloseFile(handle);
    if (points < 0) {
        not_written(out.empty() ? "track" : out);
        return 1;
    }
    if (!out.empty())
        std::fprintf(stderr, "%s: %d points, %d without a fix left out\n", out.c_str(), points,
                     skipped);
    return 0;
}

int cmd_sheet(std::vector<std::string> args) {
    static const char kUsage[] =
        "usage: zolplay sheet FILE... OUT.png|OUT.jpg|-o OUT [--every 60s] [--columns 6] [--force]";
    OutputChoice output;
    if (!output_options(&args, &output, kUsage)) return 2;
    std::vector<std::string> files;
    int every = 60, columns = 6;
    for (size_t i = 1; i < args.size(); ++i) {
        const bool is_every = args[i] == "--every", is_columns = args[i] == "--columns";
        if ((is_every || is_columns) && i + 1 < args.size()) {
            // --every takes seconds: "60" or "60s".
            if (!parse_count(args[i], args[i + 1], is_every ? "s" : "",
                             is_every ? &every : &columns))
                return 2;
            ++i;
        } else {
            files.push_back(args[i]);
        }
    }
    take_positional_output(&files, &output);
    if (files.empty() || output.path.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::string out = output.path;
    if (!output_allowed(output)) return 1;
    int format = ZOLP_PICTURE_PNG;
    if (!output_format("sheet", out, output.named, kSheetFormats, "pictures", &format)) return 2;
    long handle = open_inputs(files);
    if (handle == 0) return 1;
    const int n = format == ZOLP_PICTURE_PNG
                      ? ZOLP_ExportContactSheet(handle, out.c_str(), every, columns)
                      : ZOLP_ExportContactSheetAs(handle, out.c_str(), every, columns, format);
    ZOLP_CloseFile(handle);
    if (n < 0) {
        not_written(out);
        return 1;
    }
    std::printf("%s: %d thumbnails\n", out.c_str(), n);
    return 0;
}

int cmd_route(std::vector<std::string> args) {
    static const char kUsage[] =
        "usage: zolplay route FILE... OUT.svg|OUT.png|OUT.jpg|-o OUT [--force]";
    OutputChoice output;
    if (!output_options(&args, &output, kUsage)) return 2;
    std::vector<std::string> files(args.begin() + 1, args.end());
    take_positional_output(&files, &output);
    if (files.empty() || output.path.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::string out = output.path;
    if (!output_allowed(output)) return 1;
    int format = kSvg;
    if (!output_format("route", out, output.named, kRouteFormats, "pictures", &format)) return 2;
    long handle = open_inputs(files);
    if (handle == 0) return 1;
    int skipped = 0;
    const int points = format == kSvg
                           ? ZOLP_ExportTrack(handle, out.c_str(), ZOLP_TRACK_SVG, &skipped)
                           : ZOLP_ExportRoutePicture(handle, out.c_str(), format, &skipped);
    ZOLP_CloseFile(handle);
    if (points < 0) {
        not_written(out);
        return 1;
    }
    std::printf("%s: %d points, %d without a fix left out\n", out.c_str(), points, skipped);
    return 0;
}

}  // namespace zolplay
