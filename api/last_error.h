// The reason of the last failed call on each thread, kept for ZOLP_GetLastError: the calls a
// user can mend the failure of set it as they return (ZOLP_ERROR_NONE when they succeed).
#pragma once

#include <string>

class COleDateTime;

namespace zolp_api {

// Sets this thread's last error.
void SetLastError(int code, const std::string& text);
inline void ClearLastError() {
    SetLastError(0, std::string());
}

// After an open of `path` as `what` ("a recording or block file", ...): none when `opened`,
// else why the file did not open (a missing or unreadable file, a path too long, a file of
// another kind).
void NoteOpen(const char* path, bool opened, const char* what);

// Sets this thread's last error to `why` with the code that fits it: a known reason's own code
// (the libraries, the arguments, nothing in the range), else `other_code`.
void NoteReason(const std::string& why, int other_code);

// After a failed export whose writer said `why`: the code that fits the reason, else
// ZOLP_ERROR_OUTPUT.
void NoteExportFailure(const std::string& why);

// After ZOLP_ClipFile on `handle`: none when `written`, else why the clip was not cut.
void NoteClip(long handle, const char* path, const COleDateTime* begin, const COleDateTime* end,
              bool written);

}  // namespace zolp_api
