// zolplay serve over a recording of about 1 GB: the server's CPU per second of footage streamed
// (the fragments are remuxed, never re-encoded: the goal is at most 1 % of a core per stream),
// and the time from a click on the item to the first picture in a headless browser (skipped,
// with the reason, without chromium and chromium-driver).
//
//   serve_bench [RECORDING_MB]
//
// The recording is written once into a "serve" folder of $ZOLP_BENCH_DIR (or of a "zolp-bench"
// folder in the temporary directory) and kept while its size stays.
#include <httplib.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "tests/support/tool_run.h"
#include "tests/support/web_driver.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using zolp_bench::Clock;
using zolp_bench::seconds_since;

// CPU seconds (user and system) process `pid` has used so far; -1 when it cannot be read.
double cpu_seconds_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    const double target_mb = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 1024.0;
    const std::string folder = zolp_bench::bench_dir() + "/serve";
    fs::create_directories(folder);
    const std::string rec = folder + "/drive_1gb.tmm";
    // As the index benchmarks' recording: CIF at 25 fps, a few GOPs encoded once and repeated,
    // about 1.35 KB of records per video frame.
    zolp::writer::RecordingSpec spec;
    spec.media.frame_count = static_cast<int>(target_mb * 1024 * 1024 / 1350.0);
    spec.media.reuse_frames = 100;
    std::error_code ec;
    const auto size = fs::file_size(rec, ec);
    if (ec || size < target_mb * 1024 * 1024 * 0.9 || size > target_mb * 1024 * 1024 * 1.1) {
        const auto t0 = Clock::now();
        std::string error;
        if (!zolp::writer::write_recording(rec, spec, nullptr, &error)) {
            std::printf("serve_bench: the recording was not written: %s\n", error.c_str());
            return 0;
        }
        std::printf("recording written in %.1f s\n", seconds_since(t0));
    }
    std::printf("recording  %s, %.1f MB\n", rec.c_str(), fs::file_size(rec, ec) / 1048576.0);

    if (std::getenv("ZOLP_TEST_BIN") == nullptr) {
        // The build's programs lie beside the bench folder.
        const std::string bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        setenv("ZOLP_TEST_BIN", bin.c_str(), 1);
    }
    zolp_test::ToolChild server;
    const auto started = Clock::now();
    if (!server.start("zolplay", "serve '" + folder + "' --port 0")) {
        std::printf("serve_bench: zolplay serve did not start\n");
        return 0;
    }
    std::string line, url;
    while (url.empty() && server.read_line(&line, 600000))
        if (line.find("http://") != std::string::npos) url = line.substr(line.find("http://"));
    if (url.empty()) {
        std::printf("serve_bench: zolplay serve printed no link\n");
        return 0;
    }
    const double listening_s = seconds_since(started);
    const size_t colon = url.find(':', 7), slash = url.find('/', 7);
    const std::string host = url.substr(7, colon - 7);
    const int port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
    const std::string token = "?token=" + url.substr(url.find("token=") + 6);
    httplib::Client c(host, port);
    c.set_read_timeout(600);
    const auto t_list = Clock::now();
    auto list = c.Get("/api/items" + token);
    const double list_s = seconds_since(t_list);
    const Json::Value items = zolp_test::parse(list ? list->body : "");
    if (!items.isArray() || items.empty() || !items[0]["fragments"].isArray()) {
        std::printf("serve_bench: the server lists no item\n");
        return 0;
    }
    const Json::Value& frags = items[0]["fragments"];
    std::printf(
        "server     listening after %.2f s; the listing (the recording indexed and its "
        "%u fragments laid out) took %.2f s\n",
        listening_s, frags.size(), list_s);

    // Server CPU per streamed second: the init segment and a run of fragments spread over the
    // recording, fetched one after another as one client plays them.
    const int fetch = std::min<int>(static_cast<int>(frags.size()), 150);
    const double cpu0 = cpu_seconds_of(server.pid());
    const auto t0 = Clock::now();
    double media_s = 0;
    size_t bytes = 0;
    auto init = c.Get("/api/items/0/init.mp4" + token);
    bytes += init ? init->body.size() : 0;
    for (int k = 0; k < fetch; ++k) {
        const int index = static_cast<int>(static_cast<long>(k) * frags.size() / fetch);
        auto r = c.Get("/api/items/0/fragment/" + std::to_string(index) + ".m4s" + token);
        if (!r || r->status != 200) {
            std::printf("serve_bench: fragment %d not served\n", index);
            return 0;
        }
        bytes += r->body.size();
        media_s += frags[index]["duration"].asDouble();
    }
    const double wall = seconds_since(t0);
    const double cpu = cpu_seconds_of(server.pid()) - cpu0;
    std::printf(
        "streaming  %d fragments, %.0f s of footage, %.1f MB in %.2f s: server CPU "
        "%.2f ms per second of footage = %.3f %% of a core per stream playing in real "
        "time (goal: at most 1 %%)\n",
        fetch, media_s, bytes / 1048576.0, wall, cpu * 1000 / std::max(media_s, 1e-9),
        100 * cpu / std::max(media_s, 1e-9));

    if (!zolp_test::find_in_path("chromium") || !zolp_test::find_in_path("chromedriver")) {
        std::printf("browser    skipped: chromium and chromium-driver are not installed\n");
        return 0;
    }
    const std::string profile = folder + "/browser-profile";
    fs::remove_all(profile, ec);
    zolp_test::Browser browser;
    if (!browser.Start(profile)) {
        std::printf("browser    skipped: headless chromium did not start\n");
        return 0;
    }
    browser.Go(url);
    const Json::Value listed =
        browser.Run(zolp_test::until("document.getElementById('item-0')", "true", 600000), true);
    if (!listed.asBool()) {
        std::printf("browser    skipped: the page did not list the recording\n");
        return 0;
    }
    // From the click on the item, with Play pressed as soon as it can be, to the first picture
    // presented (its frame callback) or, where there is none, to a readable picture.
    const Json::Value first = browser.Run(
        "const t0 = performance.now();"
        "document.getElementById('item-0').click();"
        "document.getElementById('play').click();"
        "const v = document.querySelector('#grid video');"
        "const seen = () => done({ ms: performance.now() - t0, t: v.currentTime });"
        "if (v.requestVideoFrameCallback) v.requestVideoFrameCallback(seen);"
        "else v.addEventListener('loadeddata', seen, { once: true });",
        true);
    if (!first.isObject()) {
        std::printf("browser    no picture came: %s\n", zolp_test::text_of(first).c_str());
        return 0;
    }
    std::printf("browser    first picture %.0f ms after the click on a %.0f MB recording\n",
                first["ms"].asDouble(), fs::file_size(rec, ec) / 1048576.0);
    return 0;
}
