// Loading and unloading the library in a host program: the start-up and shutdown orders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/temp_dir.h"
#include "writer/zolp_writer.h"

namespace {

namespace fs = std::filesystem;

std::string bin_dir() {
    const char* v = std::getenv("ZOLP_TEST_BIN");
    return v != nullptr ? v : "";
}

struct HostRun {
    std::string stdout_text;
    std::vector<std::string> trace;  // one entry per "\r\n"-terminated line
};

HostRun run_host(const std::string& host, const std::string& trace_path) {
    // The decoders are looked for beside the host only: no folder named by the environment.
    std::string cmd = "env -u ZOLP_DECODER_DIR ZOLP_DEBUG=file:" + trace_path + " '" + host + "'";
    HostRun run;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p) != nullptr) run.stdout_text += buf;
    pclose(p);
    std::ifstream in(trace_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        if (end == std::string::npos) end = all.size();
        run.trace.push_back(all.substr(pos, end - pos));
        pos = end + 2;
    }
    return run;
}

TEST(ModuleStartup, HooksRunInOrderAndTheLoaderLooksBesideTheHostProgram) {
    ASSERT_FALSE(bin_dir().empty());
    zolp_test::TempDir dir;
    // The same host program once beside the build's Decoder directory, once in a directory
    // without one: the loader looks beside the program, not beside the library, and without a
    // folder there takes the system's libraries of the same sonames.
    std::string copy = dir.file("viewer");
    fs::copy_file(bin_dir() + "/zolp_module_host", copy);
    fs::permissions(copy, fs::perms::owner_all);

    struct Case {
        std::string host;
        std::string decoder_dir;
        bool beside;  // the decoders load from the folder beside the host
    };
    const Case cases[] = {
        {bin_dir() + "/zolp_module_host", fs::canonical(bin_dir()).string() + "/Decoder", true},
        {copy, fs::canonical(dir.path()).string() + "/Decoder", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        HostRun run = run_host(c.host, dir.file("trace" + std::to_string(n++) + ".log"));
        EXPECT_EQ(run.stdout_text, "0 1 0\n");
        // A load that fails says why (which library, the loader's reason) in lines of its own.
        const std::string why = "ZOL_H264_Sdk::LoadDecoder: cannot load " + c.decoder_dir + "/";
        size_t reasons = 0;
        for (size_t i = 0; i < run.trace.size();) {
            if (run.trace[i].rfind(why, 0) == 0) {
                ++reasons;
                run.trace.erase(run.trace.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        EXPECT_EQ(reasons, c.beside ? 0u : 1u) << c.host;
        std::vector<std::string> expected = {
            "CPlaySDKApp::InitInstance: tick clock started",
            "ZOLSOUND_Init",
            "MediaDecoderLoader::load(" + c.decoder_dir + ")",
            c.beside ? "ZOL_H264_Sdk::LoadDecoder: FFmpeg from " + c.decoder_dir
                     : "ZOL_H264_Sdk::LoadDecoder: no usable FFmpeg in " + c.decoder_dir +
                           "; the system's libraries are used",
            "MediaDecoderLoader::init",
        };
        // Shutdown: the loader is released also when it failed to load.
        for (const char* line :
             {"MediaDecoderLoader::uninit", "MediaDecoderLoader::unload", "ZOLSOUND_UnInit",
              "CPlaySDKApp::ExitInstance: tick clock stopped"})
            expected.push_back(line);
        EXPECT_EQ(run.trace, expected) << c.host;
    }
}

// A host that ends with a recording and block files still open (two of them playing) unloads
// the library cleanly: the shutdown hook and every thread still running find the registries
// they use (the sanitizer build aborts the host on any use of freed memory).
TEST(ModuleStartup, HostEndingWithOpenHandlesUnloadsCleanly) {
    ASSERT_FALSE(bin_dir().empty());
    zolp_test::TempDir dir;
    std::string rec = dir.file("rec.tmm");
    zolp::writer::RecordingSpec rspec;
    rspec.media.frame_count = 50;
    ASSERT_TRUE(zolp::writer::write_recording(rec, rspec, nullptr));
    std::string block = dir.file("block.tmm");
    zolp::writer::BlockSpec bspec;
    bspec.media.frame_count = 50;
    ASSERT_TRUE(zolp::writer::write_block_file(block, bspec, nullptr));
    for (int run = 0; run < 3; ++run) {
        std::string cmd = "'" + bin_dir() + "/zolp_open_handles_host' '" + rec + "' '" + block +
                          "' 2>" + dir.file("stderr.txt");
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[64] = {};
        std::string out;
        while (std::fgets(buf, sizeof(buf), p) != nullptr) out += buf;
        int status = pclose(p);
        std::ifstream err(dir.file("stderr.txt"));
        std::stringstream ss;
        ss << err.rdbuf();
        EXPECT_EQ(out, "open\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ss.str();
    }
}

TEST(ModuleStartup, DecoderSourceTellsWhereFFmpegLoadsFrom) {
    ASSERT_FALSE(bin_dir().empty());
    std::string folder = bin_dir() + "/Decoder/Decoder_98";
    zolp_test::TempDir empty;
    struct Case {
        const char* env;  // ZOLP_DECODER_DIR, null for unset
        int size;
        std::string where;
    };
    const Case cases[] = {
        {nullptr, 260, folder},
        {nullptr, 5, folder.substr(0, 4)},    // cut, with its terminating zero
        {empty.path().c_str(), 260, folder},  // passed over for the folder beside the program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env != nullptr ? c.env : "unset");
        if (c.env != nullptr)
            setenv("ZOLP_DECODER_DIR", c.env, 1);
        else
            unsetenv("ZOLP_DECODER_DIR");
        char where[260];
        std::memset(where, 'x', sizeof(where));
        EXPECT_EQ(ZOLP_GetDecoderSource(where, c.size), 1);
        EXPECT_EQ(std::string(where), c.where);
        EXPECT_EQ(ZOLP_GetDecoderSource(nullptr, 0), 1);
    }
    unsetenv("ZOLP_DECODER_DIR");
}

}  // namespace
