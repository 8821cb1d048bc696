// WriteBmpFile: headers, padded rows, and failures that leave no file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "platform/le_bytes.h"
#include "playsdk/formats/bmp_writer.h"
#include "support/temp_dir.h"
#include "video_filter_support.h"

namespace {

using zolp_test::Bytes;

// Writes bitmaps from a repeatable byte pattern and checks the files byte by byte, then checks
// that refused or failed writes leave nothing behind. The pattern, i * 7 + 3 cut to 8 bits,
// repeats only after 256 bytes, so shifted or swapped rows are noticed. Good pictures are read
// back and compared field by field with the header and row by row with the input. The failing
// write runs in a child process, because the file size limit it needs would otherwise stay on the
// test process.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST(BmpWriter, HeadersAndRowsPaddedToFourBytes) {
    struct Case {
        int width, height, bits;
        // Row is the bytes of one input row, and stride is that rounded up to a multiple of 4: 101
        // pixels of 3 bytes make 303, stored as 304.
        size_t row, stride;
    };
    const Case cases[] = {
        {352, 288, 24, 1056, 1056}, {101, 3, 24, 303, 304}, {102, 2, 24, 306, 308},
        {4, 2, 24, 12, 12},         {3, 2, 8, 3, 4},        {5, 1, 32, 20, 20},
    };
    zolp_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bytes pixels = Pattern(c.row * c.height);
        // The name is reused, so later cases write over an earlier, often larger file. The size
        // check then also shows that no old bytes remain at the end.
        std::string path = dir.file("p.bmp");
        ASSERT_EQ(WriteBmpFile(path.c_str(), pixels.data(), c.width, c.height, c.bits), 0);
        Bytes f = zolp_test::ReadAll(path);
        ASSERT_EQ(f.size(), 54 + c.stride * c.height);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(zolp::rd_u32(&f[2]), f.size());
        EXPECT_EQ(zolp::rd_u32(&f[6]), 0u);
        // Pixels start after the file header of 14 bytes and the info header of 40.
        EXPECT_EQ(zolp::rd_u32(&f[10]), 54u);
        EXPECT_EQ(zolp::rd_u32(&f[14]), 40u);
        EXPECT_EQ(zolp::rd_i32(&f[18]), c.width);
        // In this format a positive height means that the bottom row is stored first.
        EXPECT_EQ(zolp::rd_i32(&f[22]), c.height);
        EXPECT_EQ(zolp::rd_u16(&f[26]), 1u);
        EXPECT_EQ(zolp::rd_u16(&f[28]), c.bits);
        EXPECT_EQ(zolp::rd_u32(&f[30]), 0u);
        // The image size field stays 0, which the format allows for uncompressed pictures.
        EXPECT_EQ(zolp::rd_u32(&f[34]), 0u);
        EXPECT_EQ(zolp::rd_u32(&f[38]), 100u);
        EXPECT_EQ(zolp::rd_u32(&f[42]), 100u);
        EXPECT_EQ(zolp::rd_u32(&f[46]), 0u);
        EXPECT_EQ(zolp::rd_u32(&f[50]), 0u);
        for (int y = 0; y < c.height; ++y) {
            // Input rows follow each other without padding while file rows are a stride apart, so
            // the two offsets grow at different rates. The order is kept: the first input row is
            // the first in the file.
            const uint8_t* in = pixels.data() + y * c.row;
            const uint8_t* out = f.data() + 54 + y * c.stride;
            EXPECT_TRUE(std::equal(in, in + c.row, out)) << "row " << y;
            for (size_t k = c.row; k < c.stride; ++k) EXPECT_EQ(out[k], 0) << "padding";
        }
    }
}

TEST(BmpWriter, RefusesWhatDescribesNoPictureAndUnwritablePaths) {
    zolp_test::TempDir dir;
    // Just enough for 8 x 8 pixels of 3 bytes, the size most cases give.
    Bytes pixels = Pattern(64 * 3);
    std::string ok = dir.file("x.bmp");
    std::string missing_dir = dir.file("no/such/dir/x.bmp");
    struct Case {
        const char* what;
        const char* path;
        const uint8_t* pixels;
        int width, height, bits;
    };
    // Each case has one fault. The huge size must be refused before any pixel is read, since the
    // buffer holds only 192 bytes.
    const Case cases[] = {
        {"directory missing", missing_dir.c_str(), pixels.data(), 8, 8, 24},
        {"path is a directory", dir.path().c_str(), pixels.data(), 8, 8, 24},
        {"no pixels", ok.c_str(), nullptr, 8, 8, 24},
        {"zero width", ok.c_str(), pixels.data(), 0, 8, 24},
        {"negative height", ok.c_str(), pixels.data(), 8, -8, 24},
        {"odd bit depth", ok.c_str(), pixels.data(), 8, 8, 23},
        {"sizes beyond 32 bits", ok.c_str(), pixels.data(), 0x7fffffff, 0x7fffffff, 24},
        {"no path", nullptr, pixels.data(), 8, 8, 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteBmpFile(c.path, c.pixels, c.width, c.height, c.bits), -1) << c.what;
        // Most cases name this valid path, so its absence shows that bad arguments are refused
        // without leaving an empty file.
        EXPECT_FALSE(std::filesystem::exists(ok)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(missing_dir)) << c.what;
    }
}

// A write that fails half way (here: the process may not write more than 4 KiB into a file)
// returns -1 and leaves the path as it was: no partial file where there was none, and a file
// that was there before keeps its bytes.
TEST(BmpWriter, WriteErrorLeavesThePathAsItWas) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an existing file" : "a new file");
        zolp_test::TempDir dir;
        std::string path = dir.file("big.bmp");
        const Bytes old = Pattern(100);
        if (existed) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(old.data(), 1, old.size(), f), old.size());
            ASSERT_EQ(std::fclose(f), 0);
        }
        // 304128 bytes, far above the limit of 4096, so the write is bound to fail after it has
        // begun.
        Bytes pixels = Pattern(352 * 288 * 3);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal ends the process when the limit is passed. Ignored, it lets
            // the write call fail with an error that the writer can report.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            int r = WriteBmpFile(path.c_str(), pixels.data(), 352, 288, 24);
            // Leaves at once, without running destructors or exit handlers, so the child does not
            // clean up objects that the parent still uses.
            _exit(r == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Catches a child ended by a signal, which has no exit code to check.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
        if (existed) {
            EXPECT_EQ(zolp_test::ReadAll(path), old) << "the file that was there was changed";
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << "partial file left behind";
        }
        // Counts every entry in the directory, so a temporary file left under another name is
        // found as well.
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, existed ? 1u : 0u) << "a file of its own left behind";
    }
}

}  // namespace
