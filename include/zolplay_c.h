/* zolplay_c.h: the library's calls for C and for bindings (Python's ctypes, ...).
 *
 * The same library as ZOLPlaySDK.h, through functions with C linkage: every call of that header
 * has one here, named ZOLP_C_ and the call's name, with pointers in place of references and no
 * overloads (the second form of a call has a name of its own). The results, the fallback
 * values, the threads and the trace lines are those of the call behind each one (see
 * docs/api.md); a null pointer where the C++ call takes a reference gives 0 and does nothing.
 * Windows come as void*: an X11 window id, or a memory surface of ZOLP_C_CreateMemorySurface.
 */
#ifndef ZOLPLAY_C_H
#define ZOLPLAY_C_H

#include <stdint.h>

#if defined(ZOLP_BUILDING_LIBRARY)
#define ZOLP_C_API __attribute__((visibility("default")))
#else
#define ZOLP_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called with each picture shown: the handle, the picture's time value, the caller's pointer. */
typedef void (*ZOLP_C_PlayCallBack)(long handle, unsigned long value, void* user);
/* Called on the drawing thread with every picture drawn into a memory surface. */
typedef void (*ZOLP_C_SurfaceCallBack)(void* surface, const unsigned char* bgr, int width,
                                       int height, void* user);
/* Events (ZOLP_C_EVENT_*) of a recording or block-file handle (also on the compressed path). */
typedef void (*ZOLP_C_EventCallBack)(long handle, int event, long value, const char* text,
                                     void* user);
/* Every trace line of the library, as UTF-8 text. */
typedef void (*ZOLP_C_LogCallBack)(const char* text, void* user);

#define ZOLP_C_EVENT_END_OF_STREAM 1
#define ZOLP_C_EVENT_ERROR 2
#define ZOLP_C_EVENT_SEEK_DONE 3
#define ZOLP_C_EVENT_PICTURE_SHOWN 4

/* ---- Opening and closing ---- */
ZOLP_C_API long ZOLP_C_OpenFile(const char* path, ZOLP_C_PlayCallBack callback, void* user);
/* The form with the handle stored in *handle (ZOLP_OpenFile(path, handle, ...)). */
ZOLP_C_API int ZOLP_C_OpenFileHandle(const char* path, long* handle, ZOLP_C_PlayCallBack callback,
                                     void* user);
ZOLP_C_API int ZOLP_C_OpenBlockFile(const char* path, long* handle, int nChn,
                                    ZOLP_C_PlayCallBack callback, void* user);
ZOLP_C_API int ZOLP_C_OpenBlockFileByCompress(const char* path, long* handle, int nChn,
                                              ZOLP_C_PlayCallBack callback, void* user);
/* An array of `count` block files in play order: paths[i] covers begin_times[i] up to
 * end_times[i] (seconds since 1970 UTC); play starts at begin_time and the handle reports
 * channel and end_time. Built into the array description ZOLP_OpenBlockFileArray takes. */
ZOLP_C_API int ZOLP_C_OpenBlockFileArray(const char* const* paths, const uint32_t* begin_times,
                                         const uint32_t* end_times, int count, uint32_t channel,
                                         uint32_t begin_time, uint32_t end_time, long* handle,
                                         ZOLP_C_PlayCallBack callback, void* user);
ZOLP_C_API void ZOLP_C_SetPlayCallBack(long handle, ZOLP_C_PlayCallBack callback, void* user);
ZOLP_C_API int ZOLP_C_CloseFile(long handle);
ZOLP_C_API long ZOLP_C_AnalyseFile(const char* path);

/* ---- Playback, sound and snapshot ---- */
ZOLP_C_API int ZOLP_C_Play(long handle, void* window);
ZOLP_C_API int ZOLP_C_Pause(long handle, int bPause);
ZOLP_C_API int ZOLP_C_GetPicture(long handle, const char* path);
ZOLP_C_API int ZOLP_C_PlaySound(long handle);
ZOLP_C_API int ZOLP_C_StopSound(long handle);
ZOLP_C_API int ZOLP_C_SetVolume(long handle, unsigned short volume);
ZOLP_C_API int ZOLP_C_Refresh(long handle);
ZOLP_C_API int ZOLP_C_Stop(long handle);
ZOLP_C_API int ZOLP_C_OneByOneBack(long handle);

/* ---- Queries ---- */
ZOLP_C_API unsigned long ZOLP_C_GetIFrames(long handle);
ZOLP_C_API unsigned long ZOLP_C_GetStartTime(long handle);
ZOLP_C_API unsigned long ZOLP_C_GetEndTime(long handle);
ZOLP_C_API unsigned long ZOLP_C_GetCurTime(long handle);
ZOLP_C_API unsigned long ZOLP_C_GetPlayedTime(long handle);
ZOLP_C_API unsigned long ZOLP_C_GetFileTime(long handle);
/* The form with the start and end time (ZOLP_GetFileTime(handle, start, end)). */
ZOLP_C_API int ZOLP_C_GetFileTimes(long handle, unsigned int* start, unsigned int* end);
ZOLP_C_API unsigned long ZOLP_C_GetCurChannel(long handle);
ZOLP_C_API unsigned long ZOLP_C_GetWidth(long handle);
ZOLP_C_API unsigned long ZOLP_C_GetHeight(long handle);
ZOLP_C_API int ZOLP_C_GetEcrType(long handle);
ZOLP_C_API float ZOLP_C_GetBuildIndex(long handle);
ZOLP_C_API long ZOLP_C_GetChannel(long handle);

/* ---- Positioning, speed, stepping and clips ---- */
ZOLP_C_API int ZOLP_C_SetPlayIFrames(long handle, unsigned long frame);
ZOLP_C_API unsigned long ZOLP_C_GetPlayIFrames(long handle);
ZOLP_C_API int ZOLP_C_SetPlayTime(long handle, unsigned long seconds);
ZOLP_C_API int ZOLP_C_Fast(long handle);
ZOLP_C_API int ZOLP_C_Slow(long handle);
ZOLP_C_API int ZOLP_C_GetPlaySpeed(long handle);
ZOLP_C_API int ZOLP_C_OneByOne(long handle);
/* Exact positioning by milliseconds and stepping back (extensions). */
ZOLP_C_API int ZOLP_C_SetPlayTimeMs(long handle, long long ms);
ZOLP_C_API long long ZOLP_C_GetPlayTimeMs(long handle);
ZOLP_C_API int ZOLP_C_StepBack(long handle);
/* Groups of players that follow one clock (extensions). */
ZOLP_C_API long ZOLP_C_GroupCreate(void);
ZOLP_C_API int ZOLP_C_GroupAdd(long group, long handle);
ZOLP_C_API int ZOLP_C_GroupRemove(long group, long handle);
ZOLP_C_API int ZOLP_C_GroupPlay(long group);
ZOLP_C_API int ZOLP_C_GroupPause(long group);
ZOLP_C_API int ZOLP_C_GroupSetTime(long group, long long ms);
ZOLP_C_API long long ZOLP_C_GroupGetTime(long group);
ZOLP_C_API int ZOLP_C_GroupSetSpeed(long group, int level);
ZOLP_C_API int ZOLP_C_GroupGetSpeed(long group);
ZOLP_C_API int ZOLP_C_GroupStep(long group, int direction);
ZOLP_C_API int ZOLP_C_GroupDestroy(long group);
/* Clip times are dates as ZOLP_C_MakeDate gives them (days since 1899-12-30 00:00, the time of
 * day as the fraction), local times of this machine. */
ZOLP_C_API int ZOLP_C_ClipFile(long handle, const char* path, double begin, double end);
/* A local calendar date and time as such a date; -1.0 for fields that make no valid date. */
ZOLP_C_API double ZOLP_C_MakeDate(int year, int month, int day, int hour, int minute, int second);
ZOLP_C_API int ZOLP_C_GetPosition(long handle, char* out);
/* The position track as a file or as text, in one of these formats. */
#define ZOLP_C_TRACK_GPX 0
#define ZOLP_C_TRACK_KML 1
#define ZOLP_C_TRACK_GEOJSON 2
#define ZOLP_C_TRACK_CSV 3
#define ZOLP_C_TRACK_SVG 4
ZOLP_C_API int ZOLP_C_ExportTrack(long handle, const char* path, int format, int* skipped);
ZOLP_C_API int ZOLP_C_GetTrackText(long handle, int format, char* buffer, int size);
/* The footage between two UTC times (0: the start, the end) into an MP4 file; `progress` (may
 * be null) is told how far it is, 0 to 100, and returns 0 to stop it. */
typedef int (*ZOLP_C_ExportProgressCallBack)(int percent, void* user);
ZOLP_C_API int ZOLP_C_ExportMp4(long handle, const char* path, uint32_t from, uint32_t to,
                                ZOLP_C_ExportProgressCallBack progress, void* user);
/* A contact sheet of key-frame thumbnails into a PNG file. */
ZOLP_C_API int ZOLP_C_ExportContactSheet(long handle, const char* path, int every_seconds,
                                         int columns);

/* The exports into other containers and picture formats. */
#define ZOLP_C_CONTAINER_MP4 0
#define ZOLP_C_CONTAINER_MKV 1
#define ZOLP_C_CONTAINER_MOV 2
ZOLP_C_API int ZOLP_C_ExportVideo(long handle, const char* path, int container, uint32_t from,
                                  uint32_t to, ZOLP_C_ExportProgressCallBack progress, void* user);
#define ZOLP_C_PICTURE_PNG 0
#define ZOLP_C_PICTURE_JPEG 1
ZOLP_C_API int ZOLP_C_ExportContactSheetAs(long handle, const char* path, int every_seconds,
                                           int columns, int picture_format);
ZOLP_C_API int ZOLP_C_ExportRoutePicture(long handle, const char* path, int picture_format,
                                         int* skipped);

/* Fragmented MP4 streams of a handle's footage. */
typedef int (*ZOLP_C_StreamWriteCallBack)(const unsigned char* data, int size, void* user);
typedef struct {
    long long start_us;
    long long duration_us;
    uint32_t utc;
} ZOLP_C_STREAM_FRAGMENT;
ZOLP_C_API long ZOLP_C_OpenStream(long handle, uint32_t from, uint32_t to);
ZOLP_C_API int ZOLP_C_GetStreamFragmentCount(long stream);
ZOLP_C_API int ZOLP_C_GetStreamFragment(long stream, int index, ZOLP_C_STREAM_FRAGMENT* out);
ZOLP_C_API int ZOLP_C_GetStreamType(long stream, char* buf, int size);
ZOLP_C_API int ZOLP_C_WriteStreamInit(long stream, ZOLP_C_StreamWriteCallBack write, void* user);
ZOLP_C_API int ZOLP_C_WriteStreamFragment(long stream, int index, ZOLP_C_StreamWriteCallBack write,
                                          void* user);
ZOLP_C_API int ZOLP_C_CloseStream(long stream);

/* ---- Module settings and decoders ---- */
ZOLP_C_API void ZOLP_C_Synchronization(int on);
ZOLP_C_API int ZOLP_C_GetSynchronization(void);
ZOLP_C_API const char* ZOLP_C_GetLibraryVersion(void);
ZOLP_C_API int ZOLP_C_GetDecoderSource(char* where, int size);
ZOLP_C_API int ZOLP_C_GetVideoFormat(const char* path);
ZOLP_C_API void ZOLP_C_SetVideoFormat(int format);
/* A media file whatever its name (see ZOLP_OpenMediaFile). */
ZOLP_C_API int ZOLP_C_OpenMediaFile(const char* path, long* handle);
ZOLP_C_API int ZOLP_C_GetMediaInfo(long handle, char* buffer, int size);
/* The size of the picture on show, once one is decoded (see ZOLP_GetPictureSize). */
ZOLP_C_API int ZOLP_C_GetPictureSize(long handle, int* width, int* height);
/* Decoding economy in windows at most half the picture's size: 0 off, 1 no deblocking on
   non-reference pictures, 2 none on any (see ZOLP_SetDecodeEconomy). */
ZOLP_C_API int ZOLP_C_SetDecodeEconomy(long handle, int mode);
/* Why the last open, clip or export on this thread failed: its code (0 for none, 1 handle,
   2 argument, 3 input, 4 output, 5 nothing to write, 6 no decoder) and its UTF-8 text. */
ZOLP_C_API int ZOLP_C_GetLastError(char* text, int size);

/* ---- Memory surfaces ---- */
ZOLP_C_API void* ZOLP_C_CreateMemorySurface(int width, int height);
ZOLP_C_API int ZOLP_C_DestroyMemorySurface(void* surface);
ZOLP_C_API int ZOLP_C_ResizeMemorySurface(void* surface, int width, int height);
ZOLP_C_API int ZOLP_C_ReadMemorySurface(void* surface, unsigned char* buffer, int size, int* width,
                                        int* height);
ZOLP_C_API int ZOLP_C_SetMemorySurfaceCallBack(void* surface, ZOLP_C_SurfaceCallBack callback,
                                               void* user);
ZOLP_C_API long ZOLP_C_GetMemorySurfaceDrawCount(void* surface);

/* ---- Events and the log (extensions) ---- */
ZOLP_C_API int ZOLP_C_SetEventCallBack(long handle, ZOLP_C_EventCallBack callback, void* user);
ZOLP_C_API void ZOLP_C_SetLogCallBack(ZOLP_C_LogCallBack callback, void* user);

#ifdef __cplusplus
}
#endif

#endif /* ZOLPLAY_C_H */
