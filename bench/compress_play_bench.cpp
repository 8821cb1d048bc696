// The compressed playback path against the ordinary block-file path, as a user plays a file:
// the same 25 pictures-a-second D1 block file played through ZOLP_OpenBlockFile and through
// ZOLP_OpenBlockFileByCompress into a memory surface, in real time. Prints, for each path, the
// pictures shown, the rate they were shown at (first to last picture, so each path's start-up
// is left out), the time to the first picture and the CPU time per picture, and the ratios of
// the compressed path to the ordinary one. Prints figures; never fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"
#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    std::atomic<int> shown{0};
    Clock::time_point started, first, last;
    static void OnPicture(long, unsigned long, void* user) {
        auto* self = static_cast<Run*>(user);
        const auto now = Clock::now();
        if (self->shown.fetch_add(1) == 0) self->first = now;
        self->last = now;
    }
    // The compressed path calls no play callback: it tells each picture shown as an event.
    static void OnEvent(long handle, int event, long value, const char*, void* user) {
        if (event == ZOLP_EVENT_PICTURE_SHOWN)
            OnPicture(handle, static_cast<unsigned long>(value), user);
    }
};

struct Figures {
    int shown = 0;
    double rate = 0;      // pictures a second, first to last picture
    double first_ms = 0;  // ZOLP_Play to the first picture
    double cpu_ms = 0;    // per picture
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool play(const std::string& path, bool compressed, int frames, Figures* out) {
    Run run;
    long h = 0;
    const int opened = compressed
                           ? ZOLP_OpenBlockFileByCompress(path.c_str(), h, 0, nullptr, nullptr)
                           : ZOLP_OpenBlockFile(path.c_str(), h, 0, &Run::OnPicture, &run);
    if (opened == 0 || h == 0) return false;
    if (compressed) ZOLP_SetEventCallBack(h, &Run::OnEvent, &run);
    HWND surface = ZOLP_CreateMemorySurface(704, 576);
    const double cpu0 = zolp_bench::process_cpu_ms();
    run.started = Clock::now();
    ZOLP_Play(h, surface);
    // Real time: at 25 a second the file lasts frames / 25 s; give it twice that.
    const auto give_up = run.started + std::chrono::milliseconds(frames * 80 + 2000);
    while (run.shown.load() < frames && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double cpu = zolp_bench::process_cpu_ms() - cpu0;
    ZOLP_CloseFile(h);
    ZOLP_DestroyMemorySurface(surface);
    out->shown = run.shown.load();
    if (out->shown < 2) return false;
    out->rate = (out->shown - 1) * 1000.0 / ms(run.last - run.first);
    out->first_ms = ms(run.first - run.started);
    out->cpu_ms = cpu / out->shown;
    return true;
}

}  // namespace

int main() {
    const int frames = 150;
    zolp_test::TempDir dir;
    std::string path = dir.file("d1_25fps.tmm");
    zolp::writer::BlockSpec spec;
    spec.media.width = 704;
    spec.media.height = 576;
    spec.media.fps = 25;
    spec.media.frame_count = frames;
    spec.media.gop = 25;
    std::string error;
    if (!zolp::writer::write_block_file(path, spec, nullptr, &error)) {
        std::printf("compress_play: no block file: %s\n", error.c_str());
        return 0;
    }
    Figures plain, compressed;
    if (!play(path, false, frames, &plain) || !play(path, true, frames, &compressed)) {
        std::printf("compress_play: a path showed no pictures; nothing measured\n");
        return 0;
    }
    std::printf("%-11s %8s %10s %14s %12s\n", "path", "pictures", "pictures/s", "first picture",
                "CPU ms/pic");
    const Figures* rows[] = {&plain, &compressed};
    const char* names[] = {"block file", "compressed"};
    for (int i = 0; i < 2; ++i)
        std::printf("%-11s %8d %10.2f %11.1f ms %12.3f\n", names[i], rows[i]->shown, rows[i]->rate,
                    rows[i]->first_ms, rows[i]->cpu_ms);
    std::printf("compressed / block file: rate %.3f, CPU per picture %.2f (file rate 25)\n",
                compressed.rate / plain.rate, compressed.cpu_ms / plain.cpu_ms);
    return 0;
}
