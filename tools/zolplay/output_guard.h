// The files zolplay's commands write (export, route, track, sheet, clip, analyse): given with
// -o OUT or, as before, as the command's last file; never a recording, block file or media file
// (told by its content, whatever its name), and never an existing file without --force. Called
// on the tool's main thread only.
#pragma once

#include <string>
#include <vector>

namespace zolplay {

struct OutputChoice {
    std::string path;    // the file to write; "" when none was given
    bool named = false;  // given with -o
    bool force = false;  // --force: an existing file (of no kind the library reads) is replaced
};

// Takes "-o OUT" and "--force" out of `args` (the command's name, args[0], stays). False, with
// the reason in *why, when -o has no value or is given twice.
bool take_output_options(std::vector<std::string>* args, OutputChoice* out, std::string* why);

// Without -o the last of `files` is the output: it is moved from there into `choice`.
void take_positional_output(std::vector<std::string>* files, OutputChoice* choice);

// Why `path` must not be written, or "" when it may: "PATH is a block file: refusing to write
// over it", "PATH exists: give --force to replace it", ...
std::string output_refusal(const std::string& path, bool force);

// The same as a check: true when the output may be written; else the reason on standard error
// after "zolplay: ".
bool output_allowed(const OutputChoice& choice);

}  // namespace zolplay
