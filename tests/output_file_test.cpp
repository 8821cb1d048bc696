// OutputFile: the output appears whole at Commit and not before; a discard or a failure leaves
// the folder as it was; paths that are not files to write are refused before anything is made.
#include "platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/device_node.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Names come back sorted because directory iteration has no fixed order. Dot files are included,
// so a temporary file left behind makes a comparison fail.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> b = zolp_test::read_all(path);
    return std::string(b.begin(), b.end());
}

void write_text(const std::string& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(OutputFile, OutputAppearsWholeAtCommitOnly) {
    zolp_test::TempDir dir;
    const std::string out = dir.file("out.bin");
    zolp::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(out, {}, &error)) << error;
    ASSERT_TRUE(file.Write("hello ", 6));
    ASSERT_TRUE(file.Write("world", 5));
    // Meanwhile the bytes are in a file of its own beside the output, which does not exist yet.
    EXPECT_FALSE(fs::exists(out));
    // With the output not there yet, the single entry must be the temporary file. It lies in the
    // output's own folder and its name starts with a dot.
    const std::vector<std::string> during = names_in(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(fs::path(file.temp_path()).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(during[0][0], '.');
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(text_of(out), "hello world");
    // The temporary name must be gone after the commit, not just the output present.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, DiscardAndDestructionLeaveTheOutputAsItWas) {
    zolp_test::TempDir dir;
    const std::string out = dir.file("kept.txt");
    write_text(out, "old");
    // The first round drops the bytes with Discard, the second by letting the object go out of
    // scope without a Commit. Both must leave the old text and no extra file.
    for (const bool explicit_discard : {true, false}) {
        {
            // The inner scope ends the object's life before the checks below, so the second round
            // sees what the destructor did.
            zolp::OutputFile file;
            ASSERT_TRUE(file.Open(out, {}, nullptr));
            ASSERT_TRUE(file.Write("new bytes", 9));
            if (explicit_discard) file.Discard();
        }
        EXPECT_EQ(text_of(out), "old");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});
    }
}

TEST(OutputFile, StreamWritesAreCommittedToo) {
    zolp_test::TempDir dir;
    const std::string out = dir.file("report.txt");
    zolp::OutputFile file;
    ASSERT_TRUE(file.Open(out, {}, nullptr));
    std::FILE* f = file.Stream();
    ASSERT_NE(f, nullptr);
    // This short line may still sit in the stdio buffer when Commit is called, so the text check
    // below also shows that Commit flushes the stream.
    std::fprintf(f, "%d\t%s\n", 1, "IFRAME");
    EXPECT_FALSE(file.Write("x", 1)) << "bytes beside the stream would be out of order";
    ASSERT_TRUE(file.Commit(nullptr));
    EXPECT_EQ(text_of(out), "1\tIFRAME\n");
}

TEST(OutputFile, RefusesWhatIsNoFileToWrite) {
    zolp_test::TempDir dir;
    const std::string input = dir.file("input.tmm");
    write_text(input, "source");
    // The descriptor stays open through the whole loop, since one case names the input only by
    // this number and passes no input path.
    const int input_fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input_fd, 0);
    // A row holds a function instead of a path, so its node is made only when its turn comes.
    // Nodes of earlier rows stay in the shared folder, which is why each row uses a name of its
    // own.
    struct Case {
        const char* what;
        std::function<std::string()> make;
        std::vector<std::string> inputs;
        std::vector<int> fds;
    };
    const std::string d = dir.path();
    const Case cases[] = {
        {"a device", [d] { return zolp_test::private_device_node(d + "/device"); }, {}, {}},
        {"a folder", [d] { return d; }, {}, {}},
        {"a fifo",
         [d] {
             ::mkfifo((d + "/fifo").c_str(), 0644);
             return d + "/fifo";
         },
         {},
         {}},
        {"a link to a folder",
         [d] {
             fs::create_directory(d + "/sub");
             fs::create_directory_symlink(d + "/sub", d + "/to_sub");
             return d + "/to_sub";
         },
         {},
         {}},
        {"a link to nothing",
         [d] {
             fs::create_symlink(d + "/nowhere", d + "/dangling");
             return d + "/dangling";
         },
         {},
         {}},
        // No write bit at all: refused even for a process that permissions do not bind.
        {"a read-only file",
         [d] {
             write_text(d + "/ro.txt", "keep");
             ::chmod((d + "/ro.txt").c_str(), 0444);
             return d + "/ro.txt";
         },
         {},
         {}},
        {"an input by name", [input] { return input; }, {input}, {}},
        {"an input by hard link",
         [d, input] {
             // A hard link is a second name for the same file, so comparing path texts would not
             // find the input here; the files themselves have to be compared.
             fs::create_hard_link(input, d + "/hard.tmm");
             return d + "/hard.tmm";
         },
         {input},
         {}},
        {"an input by link",
         [d, input] {
             fs::create_symlink(input, d + "/soft.tmm");
             return d + "/soft.tmm";
         },
         {input},
         {}},
        {"an input open by descriptor", [input] { return input; }, {}, {input_fd}},
        {"an empty path", [] { return std::string(); }, {}, {}},
        {"a folder that does not exist", [d] { return d + "/no/such/out.txt"; }, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make();
        // The listing is taken after make() has put its node in place, so that node is not counted
        // as a change. Any difference afterwards comes from Open.
        const std::vector<std::string> before = names_in(d);
        zolp::OutputFile file;
        std::string error;
        EXPECT_FALSE(file.Open(path, c.inputs, &error, c.fds));
        EXPECT_FALSE(error.empty());
        // A refused Open leaves no descriptor behind: fd() is negative.
        EXPECT_LT(file.fd(), 0);
        EXPECT_EQ(names_in(d), before);
    }
    ::close(input_fd);
    // A refusal must come before the target is opened for truncation. The folder listings show
    // names only, so the contents are checked here for the input and for the read-only file.
    EXPECT_EQ(text_of(input), "source");
    EXPECT_EQ(text_of(dir.file("ro.txt")), "keep");
}

TEST(OutputFile, ReplacedFileKeepsItsModeAndALinkIsWrittenThrough) {
    zolp_test::TempDir dir;
    const std::string real = dir.file("real.txt"), link = dir.file("link.txt");
    write_text(real, "old");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);
    // Writing through the link must put the new text in real.txt. Replacing the name link.txt
    // itself would turn the link into a plain file and leave "old" in the target.
    ASSERT_TRUE(zolp::write_whole_file(link, {}, "new", 3, nullptr));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(text_of(real), "new");
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission bits with setuid,
    // setgid and sticky. 0640 differs from the usual mode of a new file, so a replacement that did
    // not copy the mode would show.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(OutputFile, CommitRefusesWhatStandsAtTheOutputMeanwhile) {
    zolp_test::TempDir dir;
    const std::string out = dir.file("out.txt");
    zolp::OutputFile file;
    ASSERT_TRUE(file.Open(out, {}, nullptr));
    ASSERT_TRUE(file.Write("x", 1));
    // Nothing stood at the output when Open checked it, so only a second check at Commit can
    // notice the fifo. A plain rename would silently replace it.
    ASSERT_EQ(::mkfifo(out.c_str(), 0644), 0);  // made by someone else after the check
    std::string error;
    EXPECT_FALSE(file.Commit(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_fifo(out));
    // The one name left is the fifo; the failed Commit has removed its temporary file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

// A write past the size the process may write fails; the output stays as it was.
TEST(OutputFile, FailedWriteLeavesTheOutputAsItWas) {
    zolp_test::TempDir dir;
    const std::string out = dir.file("out.txt");
    write_text(out, "old");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process. It has to be ignored before the limit is lowered, so
    // that the write returns an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to 1024 bytes. The hard limit keeps its value, because an
    // unprivileged process could not raise it again afterwards.
    struct rlimit limit = {1024, old_limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // 4096 bytes are four times the limit, so the system may accept the first 1024 and fail only
    // on the rest. A short write must not pass for success.
    const std::vector<char> big(4096, 'x');
    std::string error;
    // The result is kept and checked further down, after the limit is restored, because the limit
    // covers the whole process and would also hit a test log written to a file.
    const bool written = zolp::write_whole_file(out, {}, big.data(), big.size(), &error);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(text_of(out), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

}  // namespace
