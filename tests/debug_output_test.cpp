// The debug output channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/debug_output.h"
#include "support/temp_dir.h"

namespace {

TEST(DebugOutput, ChineseLinesArriveAsGbkBytes) {
    zolp::DebugCapture capture;
    zolp::debug_output("音频解码线程退出\r\n");
    // Eight characters at two bytes each, then CR and LF: 18 bytes. The expected text is spelled
    // out in bytes so the check does not lean on to_gbk, which is tested against it afterwards.
    const std::string expected =
        "\xD2\xF4\xC6\xB5\xBD\xE2\xC2\xEB\xCF\xDF\xB3\xCC\xCD\xCB\xB3\xF6\r\n";
    ASSERT_EQ(capture.pieces().size(), 1u);
    EXPECT_EQ(capture.pieces()[0], expected);
    EXPECT_EQ(zolp::to_gbk("音频解码线程退出\r\n"), expected);
}

TEST(DebugOutput, AsciiPassesUnchangedAndPrintfFormats) {
    zolp::DebugCapture capture;
    zolp::debug_output("ZOLP_Play()\r\n");
    zolp::debug_printf("llseek from 0x%x to ", 0x400u);
    // Long enough to show that formatted output is neither cut short nor split: it must arrive as
    // a single piece.
    std::string big(3000, 'x');
    zolp::debug_printf("%s", big.c_str());
    auto pieces = capture.pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "ZOLP_Play()\r\n");
    EXPECT_EQ(pieces[1], "llseek from 0x400 to ");
    EXPECT_EQ(pieces[2], big);
    EXPECT_EQ(capture.count("ZOLP_Play()\r\n"), 1u);
}

TEST(DebugOutput, FileSinkAppendsAndSilenceIsDefault) {
    zolp_test::TempDir dir;
    std::string path = dir.file("trace.log");
    setenv("ZOLP_DEBUG", ("file:" + path).c_str(), 1);
    // Changing the variable has no effect until this reload. The second reload, after unsetenv,
    // turns the file sink off, so the third line must be missing from the file.
    zolp::debug_reload_from_env();
    zolp::debug_output("one\r\n");
    zolp::debug_output("二\r\n");
    unsetenv("ZOLP_DEBUG");
    zolp::debug_reload_from_env();
    zolp::debug_output("not written\r\n");
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "one\r\n" + zolp::to_gbk("二") + "\r\n");
}

}  // namespace
