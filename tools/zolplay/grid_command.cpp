// zolplay grid: the command line, and the headless run (memory surfaces, no keys) used without a
// display or with --headless.
#include "grid_command.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "array_commands.h"
#include "environment_check.h"
#include "grid_cells.h"
#include "grid_window.h"
#include "progress_line.h"
#include "time_option.h"

namespace zolplay {
namespace {

// Size of the memory surface each headless cell plays into, the same as a cell's picture area in
// the window.
constexpr int kSurfaceWidth = 352;
constexpr int kSurfaceHeight = 288;

// Returns the exit code 2, so that a caller can print and leave in one statement.
int usage_error(const char* why) {
    std::fprintf(stderr,
                 "zolplay grid: %s\nusage: zolplay grid [--headless] [--seconds N] [--from TIME] "
                 "[--economy[=all|nonref]] FILE1 FILE2 ... (1 to %zu files)\n",
                 why, GridCells::kMostCells);
    return 2;
}

// Until the end of every file or `seconds` (when > 0), printing the status as it goes.
int run_headless(GridCells& cells, uint32_t from, double seconds, ProgressLine& printer) {
    std::vector<HWND> surfaces;
    for (size_t i = 0; i < cells.Count(); ++i)
        surfaces.push_back(ZOLP_CreateMemorySurface(kSurfaceWidth, kSurfaceHeight));
    // Stays 1 when a cell does not start: Start has printed the reason by then, and the surfaces
    // are still released below.
    int rc = 1;
    if (cells.Start(surfaces, from)) {
        const auto started = std::chrono::steady_clock::now();
        // Wall time, looked at about every 50 ms, so a run may end slightly late. With `seconds`
        // at 0 only the group's time ends it.
        auto over = [&] {
            const double ran =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            return (seconds > 0 && ran >= seconds) || cells.PastEnd();
        };
        while (!over()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            printer.Show(cells.StatusLine());
        }
        // Finish closes the cells itself. The Close below then finds nothing to do; it matters
        // when Start failed halfway, with some cells already playing into their surfaces.
        rc = cells.Finish(printer);
    }
    cells.Close();  // before the surfaces the files play into
    for (HWND s : surfaces) ZOLP_DestroyMemorySurface(s);
    return rc;
}

}  // namespace

int cmd_grid(const std::vector<std::string>& args, PlayOptions options) {
    std::vector<std::string> paths;
    std::string from_text;
    int economy = ZOLP_ECONOMY_OFF;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A value is taken only when an argument follows: a trailing --from or --seconds falls
        // through to the unknown option error.
        if (a == "--from" && i + 1 < args.size()) {
            from_text = args[++i];
        } else if (a == "--economy" || a == "--economy=all") {
            economy = ZOLP_ECONOMY_ALL;
        } else if (a == "--economy=nonref") {
            economy = ZOLP_ECONOMY_NONREF;
        } else if (a.rfind("--economy=", 0) == 0) {
            return usage_error("--economy takes all or nonref");
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--seconds" && i + 1 < args.size()) {
            if (!parse_seconds(args[++i], &options.seconds))
                return usage_error("--seconds needs a positive number of seconds");
        } else if (a.rfind("--", 0) == 0) {
            return usage_error(("unknown option " + a).c_str());
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty() || paths.size() > GridCells::kMostCells)
        return usage_error("give 1 to 16 files");
    // 0 stands for no --from, here and in Start, which then leaves the group at the time its first
    // member gave it.
    uint32_t from = 0;
    const std::string why = from_text.empty() ? "" : read_time_option("--from", from_text, &from);
    if (!why.empty()) return usage_error(why.c_str());

    GridCells cells;
    int code = 0;
    if (!cells.Open(paths, &code)) return code;
    cells.SetDecodeEconomy(economy);
    // Has to come before the range check: with media files alone no footage is placed yet, and
    // FirstSecond and LastSecond would both give 0.
    if (from != 0 && !cells.HasClock())
        return usage_error("--from needs a recording or block file among the files");
    // Both ends count as inside. Footage that ends at 20000 ms on the local clock has 19 as its
    // last second, so 20 is refused.
    if (from != 0 && (from < cells.FirstSecond() || from > cells.LastSecond())) {
        std::fprintf(stderr, "zolplay grid: %s lies outside the files, which run from %s to %s\n",
                     from_text.c_str(), local_time(cells.FirstSecond()).c_str(),
                     local_time(cells.LastSecond()).c_str());
        return 2;
    }
    ProgressLine printer(std::chrono::milliseconds(250));
    Display* display = open_display(options.headless);
    if (display == nullptr) return run_headless(cells, from, options.seconds, printer);
    const int rc = run_grid_window(display, cells, from, options.seconds, printer);
    // The cells are closed and the window destroyed before run_grid_window returns, so the
    // connection can go.
    XCloseDisplay(display);
    return rc;
}

}  // namespace zolplay
