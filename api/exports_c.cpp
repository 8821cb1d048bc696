// The C interface (include/zolplay_c.h): each function calls the exported C++ function of the
// same name, with references taken from pointers. They hold no lock and no state of their own:
// the threads, locks and trace lines are those of the call behind.
#include "zolplay_c.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "ZOLPlaySDK.h"

// The C callback types are the C++ ones, so they are passed on as they are.
static_assert(std::is_same<ZOLP_C_PlayCallBack, PlayCallBack>::value, "play callback");
// A function pointer taken from C goes to the C++ call with no adapter between them, so the
// parameter lists and calling conventions of both headers must stay identical. When one is changed
// alone, the message here names the callback that differs.
static_assert(std::is_same<ZOLP_C_SurfaceCallBack, ZOLP_SurfaceCallBack>::value, "surface");
static_assert(std::is_same<ZOLP_C_EventCallBack, ZOLP_EventCallBack>::value, "events");
static_assert(std::is_same<ZOLP_C_LogCallBack, ZOLP_LogCallBack>::value, "log");
static_assert(std::is_same<ZOLP_C_ExportProgressCallBack, ZOLP_ExportProgressCallBack>::value,
              "export progress");
// An event number reaches a C callback exactly as the C++ side sends it, with no translation in
// between. A value changed in one header alone would make C code take one event for another; here
// it stops the build.
static_assert(ZOLP_C_EVENT_END_OF_STREAM == ZOLP_EVENT_END_OF_STREAM &&
                  ZOLP_C_EVENT_ERROR == ZOLP_EVENT_ERROR &&
                  ZOLP_C_EVENT_SEEK_DONE == ZOLP_EVENT_SEEK_DONE &&
                  ZOLP_C_EVENT_PICTURE_SHOWN == ZOLP_EVENT_PICTURE_SHOWN,
              "event numbers");
// ZOLP_C_ExportTrack and ZOLP_C_GetTrackText hand their format number on unchanged, so both
// headers must agree on it. A format added later needs its own comparison here, since only the
// five listed are checked.
static_assert(ZOLP_C_TRACK_GPX == ZOLP_TRACK_GPX && ZOLP_C_TRACK_KML == ZOLP_TRACK_KML &&
                  ZOLP_C_TRACK_GEOJSON == ZOLP_TRACK_GEOJSON &&
                  ZOLP_C_TRACK_CSV == ZOLP_TRACK_CSV && ZOLP_C_TRACK_SVG == ZOLP_TRACK_SVG,
              "track formats");

extern "C" {

// This form returns a long as its result, where the next one writes the handle through a pointer.
// C has no overloading, so the two C++ overloads of ZOLP_OpenFile need two names here.
ZOLP_C_API long ZOLP_C_OpenFile(const char* path, ZOLP_C_PlayCallBack callback, void* user) {
    return ZOLP_OpenFile(path, callback, user);
}

ZOLP_C_API int ZOLP_C_OpenFileHandle(const char* path, long* handle, ZOLP_C_PlayCallBack callback,
                                     void* user) {
    // The null test has to come before the dereference, because a C++ reference cannot be made
    // from a null pointer. Without a place for the handle nothing is opened, and the answer is the
    // 0 of a failed open.
    return handle != nullptr ? ZOLP_OpenFile(path, *handle, callback, user) : 0;
}

ZOLP_C_API int ZOLP_C_OpenBlockFile(const char* path, long* handle, int nChn,
                                    ZOLP_C_PlayCallBack callback, void* user) {
    return handle != nullptr ? ZOLP_OpenBlockFile(path, *handle, nChn, callback, user) : 0;
}

ZOLP_C_API int ZOLP_C_OpenMediaFile(const char* path, long* handle) {
    return handle != nullptr ? ZOLP_OpenMediaFile(path, *handle) : 0;
}

ZOLP_C_API int ZOLP_C_OpenBlockFileByCompress(const char* path, long* handle, int nChn,
                                              ZOLP_C_PlayCallBack callback, void* user) {
    return handle != nullptr ? ZOLP_OpenBlockFileByCompress(path, *handle, nChn, callback, user)
                             : 0;
}

// The three arrays run in parallel: entry i of each describes file i, and each needs `count`
// entries. They are turned into the description structure that the C++ call takes through a void
// pointer.
ZOLP_C_API int ZOLP_C_OpenBlockFileArray(const char* const* paths, const uint32_t* begin_times,
                                         const uint32_t* end_times, int count, uint32_t channel,
                                         uint32_t begin_time, uint32_t end_time, long* handle,
                                         ZOLP_C_PlayCallBack callback, void* user) {
    // A negative count must be refused before the cast to size_t below, where -1 would become the
    // largest possible size.
    if (handle == nullptr || count < 0) return 0;
    // With a count of 0 the arrays are never read, so they may be null; an empty description then
    // goes on to the open.
    if (count > 0 && (paths == nullptr || begin_times == nullptr || end_times == nullptr)) return 0;
    // Building the tables allocates memory and may throw, and a C caller cannot catch a C++
    // exception. Every failure in here therefore ends as 0.
    try {
        // The open copies the description and its tables; they are freed on return.
        std::vector<TBlockFileTable> tables(static_cast<size_t>(count));
        TBlockFileArray array{};
        array.dwChannel = channel;
        array.dwBeginTime = begin_time;
        array.dwEndTime = end_time;
        for (int i = 0; i < count; ++i) {
            // The description stores the address of this element, not a copy. That works because
            // `tables` got its full size at the start: growing it inside the loop could move the
            // elements and leave the earlier pointers dangling.
            TBlockFileTable& t = tables[static_cast<size_t>(i)];
            // Zeroing comes before the path is copied, because the copy below brings no
            // terminating zero of its own; the zeros left after a shorter path end the string.
            std::memset(&t, 0, sizeof(t));
            t.dwBeginTime = begin_times[i];
            t.dwEndTime = end_times[i];
            // A path too long for the table fills it whole, and the open skips that file.
            const char* p = paths[i] != nullptr ? paths[i] : "";
            // The copy is cut to the size of the field, so a long path cannot run into the memory
            // behind it. A path of 10 characters copies 10 bytes and is ended by the zeros; a null
            // entry counts as an empty path and copies nothing.
            const size_t n = std::strlen(p);
            std::memcpy(t.szFilePath, p, n < sizeof(t.szFilePath) ? n : sizeof(t.szFilePath));
            array.vecTables.push_back(&t);
        }
        // The description and its tables live until this return, so the pointers in it are good
        // for the whole call. The result and the value written to `handle` are those of the C++
        // open.
        return ZOLP_OpenBlockFileArray(&array, *handle, callback, user);
    } catch (...) {
        return 0;
    }
}

// There is no result, so a caller cannot learn from this call whether the handle was known.
ZOLP_C_API void ZOLP_C_SetPlayCallBack(long handle, ZOLP_C_PlayCallBack callback, void* user) {
    ZOLP_SetPlayCallBack(handle, callback, user);
}

ZOLP_C_API int ZOLP_C_CloseFile(long handle) {
    return ZOLP_CloseFile(handle);
}

ZOLP_C_API long ZOLP_C_AnalyseFile(const char* path) {
    return ZOLP_AnalyseFile(path);
}

ZOLP_C_API int ZOLP_C_Play(long handle, void* window) {
    return ZOLP_Play(handle, window);
}

ZOLP_C_API int ZOLP_C_Pause(long handle, int bPause) {
    return ZOLP_Pause(handle, bPause);
}

ZOLP_C_API int ZOLP_C_GetPicture(long handle, const char* path) {
    return ZOLP_GetPicture(handle, path);
}

ZOLP_C_API int ZOLP_C_PlaySound(long handle) {
    return ZOLP_PlaySound(handle);
}

ZOLP_C_API int ZOLP_C_StopSound(long handle) {
    return ZOLP_StopSound(handle);
}

ZOLP_C_API int ZOLP_C_SetVolume(long handle, unsigned short volume) {
    return ZOLP_SetVolume(handle, volume);
}

ZOLP_C_API int ZOLP_C_Refresh(long handle) {
    return ZOLP_Refresh(handle);
}

ZOLP_C_API int ZOLP_C_Stop(long handle) {
    return ZOLP_Stop(handle);
}

ZOLP_C_API int ZOLP_C_OneByOneBack(long handle) {
    return ZOLP_OneByOneBack(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetIFrames(long handle) {
    return ZOLP_GetIFrames(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetStartTime(long handle) {
    return ZOLP_GetStartTime(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetEndTime(long handle) {
    return ZOLP_GetEndTime(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetCurTime(long handle) {
    return ZOLP_GetCurTime(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetPlayedTime(long handle) {
    return ZOLP_GetPlayedTime(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetFileTime(long handle) {
    return ZOLP_GetFileTime(handle);
}

// This is the second overload of ZOLP_GetFileTime under a name of its own, giving both ends in one
// call. Both pointers are needed: if either is null the answer is 0 and neither is written.
ZOLP_C_API int ZOLP_C_GetFileTimes(long handle, unsigned int* start, unsigned int* end) {
    if (start == nullptr || end == nullptr) return 0;
    return ZOLP_GetFileTime(handle, *start, *end);
}

ZOLP_C_API unsigned long ZOLP_C_GetCurChannel(long handle) {
    return ZOLP_GetCurChannel(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetWidth(long handle) {
    return ZOLP_GetWidth(handle);
}

ZOLP_C_API unsigned long ZOLP_C_GetHeight(long handle) {
    return ZOLP_GetHeight(handle);
}

ZOLP_C_API int ZOLP_C_GetEcrType(long handle) {
    return ZOLP_GetEcrType(handle);
}

ZOLP_C_API float ZOLP_C_GetBuildIndex(long handle) {
    return ZOLP_GetBuildIndex(handle);
}

ZOLP_C_API long ZOLP_C_GetChannel(long handle) {
    return ZOLP_GetChannel(handle);
}

ZOLP_C_API int ZOLP_C_SetPlayIFrames(long handle, unsigned long frame) {
    return ZOLP_SetPlayIFrames(handle, frame);
}

ZOLP_C_API unsigned long ZOLP_C_GetPlayIFrames(long handle) {
    return ZOLP_GetPlayIFrames(handle);
}

ZOLP_C_API int ZOLP_C_SetPlayTime(long handle, unsigned long seconds) {
    return ZOLP_SetPlayTime(handle, seconds);
}

ZOLP_C_API int ZOLP_C_Fast(long handle) {
    return ZOLP_Fast(handle);
}

ZOLP_C_API int ZOLP_C_Slow(long handle) {
    return ZOLP_Slow(handle);
}

ZOLP_C_API int ZOLP_C_GetPlaySpeed(long handle) {
    return ZOLP_GetPlaySpeed(handle);
}

ZOLP_C_API int ZOLP_C_OneByOne(long handle) {
    return ZOLP_OneByOne(handle);
}

ZOLP_C_API int ZOLP_C_SetPlayTimeMs(long handle, long long ms) {
    return ZOLP_SetPlayTimeMs(handle, ms);
}

ZOLP_C_API long long ZOLP_C_GetPlayTimeMs(long handle) {
    return ZOLP_GetPlayTimeMs(handle);
}

ZOLP_C_API int ZOLP_C_StepBack(long handle) {
    return ZOLP_StepBack(handle);
}

// The result names a group, not a player. Group numbers are looked up in a table of their own, so
// a player's handle is no substitute for one in the group calls below.
ZOLP_C_API long ZOLP_C_GroupCreate(void) {
    return ZOLP_GroupCreate();
}

// The handle joins together with the serial of the record that is live at this moment. A later
// record that happens to get the same handle value does not inherit the membership.
ZOLP_C_API int ZOLP_C_GroupAdd(long group, long handle) {
    return ZOLP_GroupAdd(group, handle);
}

ZOLP_C_API int ZOLP_C_GroupRemove(long group, long handle) {
    return ZOLP_GroupRemove(group, handle);
}

// The answer tells only whether the group exists: 1 once the group's pause state is cleared, 0 for
// an unknown number. Pausing and setting the time answer in the same way.
ZOLP_C_API int ZOLP_C_GroupPlay(long group) {
    return ZOLP_GroupPlay(group);
}

ZOLP_C_API int ZOLP_C_GroupPause(long group) {
    return ZOLP_GroupPause(group);
}

ZOLP_C_API int ZOLP_C_GroupSetTime(long group, long long ms) {
    return ZOLP_GroupSetTime(group, ms);
}

// An unknown group answers -1 here, not the 0 of the other group calls, so that it differs from a
// group standing at time 0.
ZOLP_C_API long long ZOLP_C_GroupGetTime(long group) {
    return ZOLP_GroupGetTime(group);
}

ZOLP_C_API int ZOLP_C_GroupSetSpeed(long group, int level) {
    return ZOLP_GroupSetSpeed(group, level);
}

ZOLP_C_API int ZOLP_C_GroupGetSpeed(long group) {
    return ZOLP_GroupGetSpeed(group);
}

ZOLP_C_API int ZOLP_C_GroupStep(long group, int direction) {
    return ZOLP_GroupStep(group, direction);
}

ZOLP_C_API int ZOLP_C_GroupDestroy(long group) {
    return ZOLP_GroupDestroy(group);
}

// The times are OLE dates held in a double: whole days since 30 December 1899, with the time of
// day as the fraction. 2.25 is 1 January 1900 at 06:00. ZOLP_C_MakeDate gives such numbers to
// callers without a date type.
ZOLP_C_API int ZOLP_C_ClipFile(long handle, const char* path, double begin, double end) {
    try {
        COleDateTime from(begin), to(end);
        // The C++ call takes the dates by address; both are locals that last until it returns.
        return ZOLP_ClipFile(handle, path, &from, &to);
    } catch (...) {
        return 0;
    }
}

ZOLP_C_API double ZOLP_C_MakeDate(int year, int month, int day, int hour, int minute, int second) {
    try {
        COleDateTime date;
        // SetDateTime answers 0 for a valid date, so any other value means that the parts form
        // none, such as 30 February. For 1900, 1, 1, 6, 0, 0 the result is 2.25.
        if (date.SetDateTime(year, month, day, hour, minute, second) != 0) return -1.0;
        return date.m_dt;
    } catch (...) {
        return -1.0;
    }
}

// No size goes with `out`, so the caller must supply enough room for what the player writes. An
// answer of 1 alone does not prove that something was written: only an array fills it.
ZOLP_C_API int ZOLP_C_GetPosition(long handle, char* out) {
    return ZOLP_GetPosition(handle, out);
}

// There are three results: 1 for a written file, 0 for a failure and -1 for an export that was
// cancelled. A plain test for nonzero would take a cancelled export for a finished one.
ZOLP_C_API int ZOLP_C_ExportMp4(long handle, const char* path, uint32_t from, uint32_t to,
                                ZOLP_C_ExportProgressCallBack progress, void* user) {
    return ZOLP_ExportMp4(handle, path, from, to, progress, user);
}

// The result is the number of points written, or -1 on failure, so 0 is not an error here.
// `skipped` may be null when the count of dropped points is not wanted.
ZOLP_C_API int ZOLP_C_ExportTrack(long handle, const char* path, int format, int* skipped) {
    return ZOLP_ExportTrack(handle, path, format, skipped);
}

// Call it first with a null buffer to learn the size needed, then again with a buffer of at least
// that size.
ZOLP_C_API int ZOLP_C_GetTrackText(long handle, int format, char* buffer, int size) {
    return ZOLP_GetTrackText(handle, format, buffer, size);
}

ZOLP_C_API int ZOLP_C_ExportContactSheet(long handle, const char* path, int every_seconds,
                                         int columns) {
    return ZOLP_ExportContactSheet(handle, path, every_seconds, columns);
}

ZOLP_C_API int ZOLP_C_ExportVideo(long handle, const char* path, int container, uint32_t from,
                                  uint32_t to, ZOLP_C_ExportProgressCallBack progress, void* user) {
    return ZOLP_ExportVideo(handle, path, container, from, to, progress, user);
}

ZOLP_C_API int ZOLP_C_ExportContactSheetAs(long handle, const char* path, int every_seconds,
                                           int columns, int picture_format) {
    return ZOLP_ExportContactSheetAs(handle, path, every_seconds, columns, picture_format);
}

ZOLP_C_API int ZOLP_C_ExportRoutePicture(long handle, const char* path, int picture_format,
                                         int* skipped) {
    return ZOLP_ExportRoutePicture(handle, path, picture_format, skipped);
}

// C passes an int for the C++ bool, so any nonzero value switches it on.
ZOLP_C_API void ZOLP_C_Synchronization(int on) {
    ZOLP_Synchronization(on != 0);
}

// The bool is turned into exactly 1 or 0, so C code may compare the result with 1.
ZOLP_C_API int ZOLP_C_GetSynchronization(void) {
    return ZOLP_GetSynchronization() ? 1 : 0;
}

ZOLP_C_API const char* ZOLP_C_GetLibraryVersion(void) {
    return ZOLP_GetLibraryVersion();
}

ZOLP_C_API int ZOLP_C_GetDecoderSource(char* where, int size) {
    return ZOLP_GetDecoderSource(where, size);
}

ZOLP_C_API int ZOLP_C_GetPictureSize(long handle, int* width, int* height) {
    return ZOLP_GetPictureSize(handle, width, height);
}
// Unknown modes answer 0, as do media files and the compressed path, which have no decoder that
// takes this setting.
ZOLP_C_API int ZOLP_C_SetDecodeEconomy(long handle, int mode) {
    return ZOLP_SetDecodeEconomy(handle, mode);
}

// The export calls leave their reason here when they refuse an argument or fail, and clear it on
// success or cancellation, so read it right after the failed call.
ZOLP_C_API int ZOLP_C_GetLastError(char* text, int size) {
    return ZOLP_GetLastError(text, size);
}

ZOLP_C_API int ZOLP_C_GetVideoFormat(const char* path) {
    return ZOLP_GetVideoFormat(path);
}

ZOLP_C_API void ZOLP_C_SetVideoFormat(int format) {
    ZOLP_SetVideoFormat(format);
}

ZOLP_C_API int ZOLP_C_GetMediaInfo(long handle, char* buffer, int size) {
    return ZOLP_GetMediaInfo(handle, buffer, size);
}

ZOLP_C_API void* ZOLP_C_CreateMemorySurface(int width, int height) {
    return ZOLP_CreateMemorySurface(width, height);
}

ZOLP_C_API int ZOLP_C_DestroyMemorySurface(void* surface) {
    return ZOLP_DestroyMemorySurface(surface);
}

ZOLP_C_API int ZOLP_C_ResizeMemorySurface(void* surface, int width, int height) {
    return ZOLP_ResizeMemorySurface(surface, width, height);
}

ZOLP_C_API int ZOLP_C_ReadMemorySurface(void* surface, unsigned char* buffer, int size, int* width,
                                        int* height) {
    return ZOLP_ReadMemorySurface(surface, buffer, size, width, height);
}

ZOLP_C_API int ZOLP_C_SetMemorySurfaceCallBack(void* surface, ZOLP_C_SurfaceCallBack callback,
                                               void* user) {
    return ZOLP_SetMemorySurfaceCallBack(surface, callback, user);
}

ZOLP_C_API long ZOLP_C_GetMemorySurfaceDrawCount(void* surface) {
    return ZOLP_GetMemorySurfaceDrawCount(surface);
}

// Answers 0 for handle 0 and for players that report no events, in which case nothing is
// registered.
ZOLP_C_API int ZOLP_C_SetEventCallBack(long handle, ZOLP_C_EventCallBack callback, void* user) {
    return ZOLP_SetEventCallBack(handle, callback, user);
}

// The hook belongs to the whole library, not to one handle, and there is no result to show a
// failure.
ZOLP_C_API void ZOLP_C_SetLogCallBack(ZOLP_C_LogCallBack callback, void* user) {
    ZOLP_SetLogCallBack(callback, user);
}

}  // extern "C"
