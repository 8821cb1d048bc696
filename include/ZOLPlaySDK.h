// ZOLPlaySDK: playback of vehicle-recorder recordings, block files and media files.
//
// Every function is safe to call from any caller thread. Handles are opaque `long` values;
// 0 means no handle. Functions return 1 for success and 0 for failure unless they say otherwise;
// on recordings and block files ZOLP_GetPicture and ZOLP_SetVolume return 0 after doing their
// work, and ZOLP_Refresh always returns 0.
// The exported names carry their parameter types (C++ linkage), so overloads coexist.
#ifndef ZOLPLAYSDK_H
#define ZOLPLAYSDK_H

#include <cstdint>
#include <vector>

#if defined(ZOLP_BUILDING_LIBRARY)
#define ZOLP_API __attribute__((visibility("default")))
#else
#define ZOLP_API
#endif

// The library's version; ZOLP_GetLibraryVersion gives the version of the library loaded.
#define ZOLP_VERSION_MAJOR 1
#define ZOLP_VERSION_MINOR 0
#define ZOLP_VERSION_PATCH 0

// The Windows-style types of the calls. Every declaration here uses the ZOLP_ names; the plain
// names (BOOL, DWORD, HWND, ...) are defined for convenience, unless the host defines
// ZOLP_NO_WINDOWS_TYPES before including this header (for headers of its own that define them
// differently). X11's <X11/Xmd.h> is recognised when it comes first: its BOOL and BYTE (unsigned
// char) are kept, and the calls' results still convert to them.
typedef int ZOLP_BOOL;
typedef uint32_t ZOLP_DWORD;
typedef int32_t ZOLP_LONG;
typedef uint32_t ZOLP_UINT;
typedef unsigned char ZOLP_BYTE;
// A window: an X11 window id, or a surface made by ZOLP_CreateMemorySurface.
typedef void* ZOLP_HWND;

#if !defined(ZOLP_NO_WINDOWS_TYPES) && !defined(ZOLP_BASIC_TYPES_DEFINED)
#define ZOLP_BASIC_TYPES_DEFINED
#ifndef XMD_H
typedef ZOLP_BOOL BOOL;
typedef ZOLP_BYTE BYTE;
#endif
typedef ZOLP_DWORD DWORD;
typedef ZOLP_LONG LONG;
typedef ZOLP_UINT UINT;
typedef ZOLP_HWND HWND;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif

// Called with each picture shown: the handle it was registered for, the picture's time value
// and the caller's pointer.
typedef void (*PlayCallBack)(long handle, unsigned long value, void* user);

// Recorder type of an open recording (ZOLP_GetEcrType); 8 for block files, 9 for none.
typedef int PLAY_ECRTYPE;

// ---- Opening and closing -------------------------------------------------------------------
// The file kind comes from the path's last four characters, in any letter case: ".tmm" opens a
// recording, ".nvm" a media file; any other ending opens nothing. Paths longer than 259
// characters do not open.

// Opens a ".tmm" recording or ".nvm" media file; the handle, or 0 when nothing opened.
ZOLP_API long ZOLP_OpenFile(const char* path, PlayCallBack callback, void* user);
// The same with the handle stored in `handle`: 1 and the handle; 1 and 0 for a path of another
// kind; 0 (handle left as it was) when the file did not open.
ZOLP_API int ZOLP_OpenFile(const char* path, long& handle, PlayCallBack callback, void* user);
// Opens a ".tmm" block file for channel nChn, with the results of the form above.
ZOLP_API int ZOLP_OpenBlockFile(const char* path, long& handle, int nChn, PlayCallBack callback,
                                void* user);
// Opens a block file for the compressed playback path, whatever the path's ending: 1 with the
// handle stored, 0 (handle left as it was) when it did not open. Times stay on the block file's
// own clock (eight hours ahead of UTC); see docs/api.md for what each call answers on such a
// handle. This path calls no play callback (neither `callback` nor one set later with
// ZOLP_SetPlayCallBack); ZOLP_SetEventCallBack reports each picture it shows instead.
ZOLP_API int ZOLP_OpenBlockFileByCompress(const char* path, long& handle, int nChn,
                                          PlayCallBack callback, void* user);
// Replaces the play callback and its user pointer of a recording or block-file handle (on a
// compressed block-file handle it is kept but never called).
ZOLP_API void ZOLP_SetPlayCallBack(long handle, PlayCallBack callback, void* user);
// Stops playback, closes the file and ends the handle; 0 for a handle that is not open.
ZOLP_API int ZOLP_CloseFile(long handle);
// Writes the frame report "<path>.txt" of a recording; 1 when written, 0 otherwise.
ZOLP_API long ZOLP_AnalyseFile(const char* path);

// ---- Playback, sound and snapshot ----------------------------------------------------------
// Every call below returns 0 for a handle that is not open.

// Starts playing into `window`; 1 once the request reached the player.
ZOLP_API int ZOLP_Play(long handle, ZOLP_HWND window);
// Pauses (bPause nonzero) or resumes.
ZOLP_API int ZOLP_Pause(long handle, int bPause);
// Saves the picture on show as a BMP file at `path` (nothing before the first picture). 1 on a
// media file; 0 on a recording or block file, whether or not a file was written. A `path` that
// is one of the files the handle plays (links followed) is never written: 0 on every handle.
ZOLP_API int ZOLP_GetPicture(long handle, const char* path);
// Turns the sound on.
ZOLP_API int ZOLP_PlaySound(long handle);
// Turns the sound off.
ZOLP_API int ZOLP_StopSound(long handle);
// Sets the sound volume. 1 on a media file; 0 on a recording or block file, with the volume set.
ZOLP_API int ZOLP_SetVolume(long handle, unsigned short volume);
// Draws nothing and returns 0 (a paused player redraws the picture on show itself when its
// window is exposed or resized).
ZOLP_API int ZOLP_Refresh(long handle);
// Stops playback and ends the handle, like ZOLP_CloseFile; 1 when a player was stopped.
ZOLP_API int ZOLP_Stop(long handle);
// Stepping backwards is not available: always 0.
ZOLP_API int ZOLP_OneByOneBack(long handle);

// ---- Queries -------------------------------------------------------------------------------
// Times are seconds since 1970 (media files: seconds from their start). Every call below
// returns 0 for a handle that is not open, except where it says otherwise.

// Number of key frames in the index.
ZOLP_API unsigned long ZOLP_GetIFrames(long handle);
// Time of the first indexed frame (0 for a media file).
ZOLP_API unsigned long ZOLP_GetStartTime(long handle);
// Time of the last indexed frame (a media file: its length).
ZOLP_API unsigned long ZOLP_GetEndTime(long handle);
// Time of the picture on show (a media file: seconds played).
ZOLP_API unsigned long ZOLP_GetCurTime(long handle);
// Seconds played since the start of the file.
ZOLP_API unsigned long ZOLP_GetPlayedTime(long handle);
// Length of the file in seconds (end time minus start time).
ZOLP_API unsigned long ZOLP_GetFileTime(long handle);
// Start and end time through `start` and `end`; 1 on success.
ZOLP_API int ZOLP_GetFileTime(long handle, unsigned int& start, unsigned int& end);
// Channel the block file was opened for.
ZOLP_API unsigned long ZOLP_GetCurChannel(long handle);
// Picture width in pixels (0 for a block file).
ZOLP_API unsigned long ZOLP_GetWidth(long handle);
// Picture height in pixels (0 for a block file).
ZOLP_API unsigned long ZOLP_GetHeight(long handle);
// Recorder type of the file; 9 for a handle that is not open.
ZOLP_API PLAY_ECRTYPE ZOLP_GetEcrType(long handle);
// Progress of indexing, 0.0 to 1.0; 0.0 for a handle that is not open.
ZOLP_API float ZOLP_GetBuildIndex(long handle);
// 1 for any nonzero value, 0 for 0; the value is not looked up.
ZOLP_API long ZOLP_GetChannel(long handle);

// ---- Dates ---------------------------------------------------------------------------------

// A calendar date and time: days since 1899-12-30 00:00 as a double (the fraction is the time
// of day), with a status. Built from calendar fields, which it gives back; fields out of range
// (year 100..9999, month 1..12, a day the month has, hour 0..23, minute and second 0..59) make
// it invalid. Clip times are local calendar times of this machine.
class ZOLP_API COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTime();  // 1899-12-30 00:00:00, valid
    COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    explicit COleDateTime(double dtSrc);

    // 0 when the fields make a valid date (stored), 1 otherwise (the date becomes invalid).
    int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }

    // Calendar fields; -1 for a date that is not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    // 1 Sunday .. 7 Saturday; -1 for a date that is not valid.
    int GetDayOfWeek() const;

    operator double() const { return m_dt; }

    double m_dt;
    DateTimeStatus m_status;
};

// ---- Positioning, speed, stepping and clips -------------------------------------------------
// Every call below returns 0 for a handle that is not open.

// Moves to key frame `frame` (from 0); 1 when the file arrived there, 0 past the last one.
ZOLP_API int ZOLP_SetPlayIFrames(long handle, unsigned long frame);
// The key frame reached: moved to, or read since playing started.
ZOLP_API unsigned long ZOLP_GetPlayIFrames(long handle);
// Moves to the first key frame later than `seconds` (the file's time scale; a media file:
// seconds from its start); 1 when the time lies within the file, 0 otherwise.
ZOLP_API int ZOLP_SetPlayTime(long handle, unsigned long seconds);
// One speed level faster: 1..4 faster (3 and 4 show key frames only), back to 0 after 4;
// the new level, or -1 for a file that does not play.
ZOLP_API int ZOLP_Fast(long handle);
// One speed level slower: -1..-4, back to 0 after -4; the new level, or -1 (as ZOLP_Fast).
ZOLP_API int ZOLP_Slow(long handle);
// The current speed level.
ZOLP_API int ZOLP_GetPlaySpeed(long handle);
// Shows the next single picture and stays there (speed level 0); 1 on success.
ZOLP_API int ZOLP_OneByOne(long handle);
// Cuts the stretch of an open block file between two local times into a new block file at
// `path` (key frame to key frame); 1 when written. Nothing is left behind on failure.
ZOLP_API int ZOLP_ClipFile(long handle, const char* path, COleDateTime* begin, COleDateTime* end);

// ---- Arrays of block files ----------------------------------------------------------------
// A recorder writes one block file per stretch of time; an array plays a list of them as one
// timeline. Times here are seconds since 1970 UTC (block files store theirs 8 hours ahead).

// One block file of an array: 556 bytes, copied byte for byte by the open.
struct TBlockFileTable {
    ZOLP_BYTE abyReserved0[16];
    ZOLP_DWORD dwBeginTime;  // first second the file covers
    ZOLP_DWORD dwEndTime;    // end of what it covers (a time at or after it lies in the next file)
    ZOLP_BYTE abyReserved4[16];
    char szFilePath[260];  // zero-terminated; a path that fills all 260 bytes is skipped
    ZOLP_BYTE abyReserved5[256];
};
static_assert(sizeof(TBlockFileTable) == 556, "TBlockFileTable is 556 bytes");

// The caller's description of an array. The open copies it and the tables; the caller keeps
// ownership of both and may change or free them afterwards.
struct TBlockFileArray {
    ZOLP_DWORD dwReserved0;
    ZOLP_DWORD dwChannel;       // reported by ZOLP_GetCurChannel
    ZOLP_DWORD dwReqBeginTime;  // carried, not read
    ZOLP_DWORD dwReqEndTime;    // carried, not read
    ZOLP_DWORD dwBeginTime;     // where play starts: inside the tables' span
    ZOLP_DWORD dwEndTime;  // reported by ZOLP_GetEndTime; play runs to the end of the last table
    ZOLP_BYTE abyReserved1[20];
    ZOLP_BYTE abyReserved2[20];
    ZOLP_BYTE abyReserved3[20];
    std::vector<TBlockFileTable*> vecTables;  // in play order (ascending time); may be empty
};

// Opens an array (a TBlockFileArray*) as one handle; 1 and the handle in `handle`, 0 (handle
// left as it was) for a null array. No file is read until ZOLP_Play.
ZOLP_API int ZOLP_OpenBlockFileArray(void* pArray, long& handle, PlayCallBack callback, void* user);
// Writes the vehicle's position into `out` as a short JSON text (at most 322 bytes, no
// terminating zero: clear the buffer first) and returns 1; 0 and nothing written when there is
// no position. The position is the one recorded with the key frame last handed to the decoder,
// which runs ahead of the screen: up to about 2 s ahead of the picture on show. Coordinates
// inside China's box are given in GCJ-02. Recording, block-file and compressed block-file
// handles answer 1 and write nothing; media files 0.
ZOLP_API int ZOLP_GetPosition(long handle, char* out);

// ---- Module settings -----------------------------------------------------------------------

// Stores and returns a module-wide flag; nothing in the playback reads it.
ZOLP_API void ZOLP_Synchronization(bool on);
ZOLP_API bool ZOLP_GetSynchronization();

// ---- Extensions: the library's version and its decoder libraries ---------------------------
//
// Our own calls, beside the system's: no other call changes its answers for them.

// The library's version text, for example "1.0.0".
ZOLP_API const char* ZOLP_GetLibraryVersion();

// Every player finds FFmpeg by one rule, the first that holds a usable set: the folder
// $ZOLP_DECODER_DIR names, then its folder beside the host program
// ("<directory of the host program>/Decoder/Decoder_98"; "<...>/Decoder" for media files), then
// the system's libraries of the same sonames (the same major versions).

// Whether the decoder libraries load: 1, with the folder they load from in `where` (or "" for
// the system's libraries); 0, with "" in `where`, when no decoder loads, so nothing can be
// shown. `where` may be null; the text is cut to `size` bytes with its terminating zero.
ZOLP_API int ZOLP_GetDecoderSource(char* where, int size);

// ---- Extensions: export --------------------------------------------------------------------
//
// Our own calls beside the recorder's: they hand footage on in formats ordinary tools read.
// They read the handle's files with descriptors of their own and leave its playing alone; each
// runs on the caller's thread until it is done.

// Called during an export with how far it is (0 to 100, rising); return 1 to go on, 0 to stop
// the export (its partial output is then removed).
typedef int (*ZOLP_ExportProgressCallBack)(int percent, void* user);

// Writes the footage of a recording, block-file or array handle between `from` and `to` (UTC
// seconds since 1970; 0 for the start or the end) into an MP4 file at `path`: the video as it
// is stored (H.264, or H.265 tagged "hvc1"), from the key frame at or before `from`, and the
// sound encoded to AAC (16 kHz mono). An array becomes one file; a file of it that is missing or
// damaged leaves a gap in the time stamps. Returns 1 when written, -1 when `progress` stopped
// it, 0 on failure (no file left behind; media-file and compressed handles, a range that ends
// before it starts, a path that names one of the files read).
ZOLP_API int ZOLP_ExportMp4(long handle, const char* path, ZOLP_DWORD from, ZOLP_DWORD to,
                            ZOLP_ExportProgressCallBack progress, void* user);

// Formats of the track export.
#define ZOLP_TRACK_GPX 0      // GPX 1.1, WGS-84 as stored
#define ZOLP_TRACK_KML 1      // KML 2.2, one line
#define ZOLP_TRACK_GEOJSON 2  // GeoJSON, one LineString feature, times and speeds as properties
#define ZOLP_TRACK_CSV 3      // time, latitude and longitude in WGS-84 and GCJ-02, speed text
// ZOLP_TRACK_SVG: a picture of the route scaled to fit, with its start, end and minutes marked,
// and the speed over time in a strip below.
#define ZOLP_TRACK_SVG 4

// Writes the position track of a block-file or array handle (each record at the time of the key
// frame it belongs to) into the file `path` in `format`. Records without a fix (both coordinates
// zero) and records that are no position (latitude above 90 or longitude above 180 degrees) are
// left out; their number goes to *skipped when it is not null. Returns the points
// written, or -1 (no file left behind) for other handles, an unknown format, no track at all,
// or a file that cannot be written.
ZOLP_API int ZOLP_ExportTrack(long handle, const char* path, int format, int* skipped);
// The same text into `buffer` with its terminating zero when `size` holds it; returns the bytes
// the text needs with its zero (a null `buffer` asks for the size), or 0 where ZOLP_ExportTrack
// fails.
ZOLP_API int ZOLP_GetTrackText(long handle, int format, char* buffer, int size);

// Draws a contact sheet of a recording, block-file or array handle into the PNG file `path`:
// the first key frame of every `every_seconds` stretch as a thumbnail fitted to a 192 x 192 box
// (the picture's shape kept) with its local time under it, `columns` to a row (at most 600
// thumbnails). Returns the thumbnails drawn, or -1 (no file left behind) for other handles,
// values below 1, footage without a key frame that decodes, a path that names one of the files
// read, or a file that cannot be written.
ZOLP_API int ZOLP_ExportContactSheet(long handle, const char* path, int every_seconds, int columns);

// ---- Extensions: other containers and picture formats ----------------------------------------
//
// The same exports into other files: the footage in a Matroska or QuickTime container (the
// streams of ZOLP_ExportMp4, the video as stored, remuxed, never re-encoded), the contact sheet
// as a JPEG picture, the route picture as pixels (PNG or JPEG) instead of SVG.

#define ZOLP_CONTAINER_MP4 0  // the file ZOLP_ExportMp4 writes
#define ZOLP_CONTAINER_MKV 1  // Matroska
#define ZOLP_CONTAINER_MOV 2  // QuickTime

// ZOLP_ExportMp4 into `container`: the same answers, and 0 for an unknown container.
ZOLP_API int ZOLP_ExportVideo(long handle, const char* path, int container, ZOLP_DWORD from,
                              ZOLP_DWORD to, ZOLP_ExportProgressCallBack progress, void* user);

#define ZOLP_PICTURE_PNG 0
#define ZOLP_PICTURE_JPEG 1  // baseline JFIF, 4:2:0

// ZOLP_ExportContactSheet into a picture of `picture_format`: the same answers, and -1 for an
// unknown format.
ZOLP_API int ZOLP_ExportContactSheetAs(long handle, const char* path, int every_seconds,
                                       int columns, int picture_format);

// The route picture of ZOLP_TRACK_SVG drawn into an 800 x 670 picture of `picture_format`: the
// points drawn (the records left out in *skipped), or -1 (no file left behind) where
// ZOLP_ExportTrack fails, and for an unknown format.
ZOLP_API int ZOLP_ExportRoutePicture(long handle, const char* path, int picture_format,
                                     int* skipped);

// ---- Extensions: fragmented MP4 streams -----------------------------------------------------
//
// The footage of a recording, block-file or array handle as a fragmented MP4 stream, for a web
// page's media source or a streaming server: an init segment, then fragments that each start
// with a key frame (one group of pictures, or about 2 s of short ones) and are made on demand,
// alone and in any order, by the MP4 export's own remux (the video as stored, the sound encoded
// to AAC). The stream reads the handle's files with descriptors of its own; the handle may be
// closed or play on. A stream's calls may run on several threads at once.

// Receives the bytes of a segment, piece after piece, on the thread that asked for it; return 1
// to go on, 0 to stop (the call then returns -1).
typedef int (*ZOLP_StreamWriteCallBack)(const unsigned char* data, int size, void* user);

// Where a fragment lies: its first picture's time from the stream's first picture and its
// length, in microseconds, and its first picture's UTC second.
typedef struct {
    long long start_us;
    long long duration_us;
    ZOLP_DWORD utc;
} ZOLP_STREAM_FRAGMENT;

// Walks the handle's files from the key frame at or before `from` up to `to` (UTC seconds since
// 1970; 0 for the start or the end), as the MP4 export does, and returns a stream id (above 0)
// with its fragments known; 0 for media-file and compressed handles, a range that ends before
// it starts or holds no picture, or a first key frame whose parameter sets do not decode.
ZOLP_API long ZOLP_OpenStream(long handle, ZOLP_DWORD from, ZOLP_DWORD to);
// The number of fragments; 0 for no stream.
ZOLP_API int ZOLP_GetStreamFragmentCount(long stream);
// Fragment `index` (from 0) into `*out`; 0 for no stream or no such fragment.
ZOLP_API int ZOLP_GetStreamFragment(long stream, int index, ZOLP_STREAM_FRAGMENT* out);
// The stream's MIME type with its codecs (`video/mp4; codecs="avc1.42c01e,mp4a.40.2"`, H.265
// as "hvc1..."), copied with its zero when `size` holds it. Returns the bytes needed with the
// zero (a null `buf` asks for the size); 0 for no stream.
ZOLP_API int ZOLP_GetStreamType(long stream, char* buf, int size);
// Writes the init segment (file type and track descriptions) through `write`. 1 when written,
// -1 when `write` returned 0, 0 on failure.
ZOLP_API int ZOLP_WriteStreamInit(long stream, ZOLP_StreamWriteCallBack write, void* user);
// Makes fragment `index` and writes it (a movie fragment and its media data) through `write`.
// 1 when written, -1 when `write` returned 0, 0 on failure (no such fragment, a file that no
// longer reads as it did when the stream was opened).
ZOLP_API int ZOLP_WriteStreamFragment(long stream, int index, ZOLP_StreamWriteCallBack write,
                                      void* user);
// Ends a stream; a call still making a fragment of it goes on to its end. 0 for no stream.
ZOLP_API int ZOLP_CloseStream(long stream);

// ---- Extensions: the picture's size ---------------------------------------------------------
//
// ZOLP_GetWidth and ZOLP_GetHeight answer as given above (0 for a block file, whose head does not
// store the size); this call answers for every kind of handle.

// The size in pixels of the picture on show of a recording, block-file, array or compressed
// block-file handle, once a picture has been decoded, and of a media file's video stream once
// it is open: 1 with the size in *width and *height (either may be null); 0 before the first
// picture and for no handle, the two left as they were.
ZOLP_API ZOLP_BOOL ZOLP_GetPictureSize(long handle, int* width, int* height);

// ---- Extensions: decoding economy for small windows -----------------------------------------
//
// A picture shown in a window at most half its width and at most half its height loses most of
// its detail in the scaling: the decoder may then spare work that shows little there. Off by
// default: every picture is then decoded exactly, as without this call.

#define ZOLP_ECONOMY_OFF 0     // every picture decoded exactly
#define ZOLP_ECONOMY_NONREF 1  // no in-loop deblocking on pictures no later picture refers to
#define ZOLP_ECONOMY_ALL 2     // no in-loop deblocking on any picture

// Sets the decoding economy of a recording, block-file or array handle (kept across Play and
// Stop). While the handle's window is at most half the picture's width and height, its pictures
// are decoded without the in-loop deblocking filter: with ZOLP_ECONOMY_NONREF only the pictures
// no later picture refers to, so the error stays in them; with ZOLP_ECONOMY_ALL every picture,
// so the error of one is carried into the pictures that refer to it, up to the next key frame.
// In a larger window the pictures stay exact. 1 when set; 0 for another mode, a media-file or
// compressed block-file handle and no handle.
ZOLP_API ZOLP_BOOL ZOLP_SetDecodeEconomy(long handle, int mode);

// ---- Extensions: why the last call failed ---------------------------------------------------
//
// The calls that can fail for a reason a user can mend (the four opens, ZOLP_ClipFile, the
// exports, ZOLP_GetTrackText, ZOLP_OpenStream, ZOLP_WriteStreamInit and
// ZOLP_WriteStreamFragment) leave it for the thread that made them: the reason of their
// failure, or ZOLP_ERROR_NONE when they succeed (a write its callback stopped is no failure).
// Their answers are as given above.

#define ZOLP_ERROR_NONE 0
#define ZOLP_ERROR_HANDLE 1    // the handle is not open, or of a kind the call does not take
#define ZOLP_ERROR_ARGUMENT 2  // a value the call refuses (a null path, a format, a range)
#define ZOLP_ERROR_INPUT 3     // a file to read is missing, unreadable or of another kind
#define ZOLP_ERROR_OUTPUT 4    // the output is one of the files read, not a file, or unwritable
#define ZOLP_ERROR_NOTHING 5   // nothing to write: no picture between the times, no track
#define ZOLP_ERROR_DECODER 6   // the FFmpeg libraries do not load

// The code of the last of those calls made on this thread, and its reason as UTF-8 text (for
// example "the range ends before it starts") in `text`, cut to `size` bytes with its
// terminating zero ("" for ZOLP_ERROR_NONE). `text` may be null.
ZOLP_API int ZOLP_GetLastError(char* text, int size);

// ---- Video format of block files -----------------------------------------------------------

// Decodes the first key frame of the block file at `path`: 2 when it is H.265, 1 when it is
// H.264, -1 when it cannot tell (no decoder libraries load, a file that
// cannot be read, no key frame, no picture).
ZOLP_API int ZOLP_GetVideoFormat(const char* path);
// The coding of block files opened from now on: 1 forces H.264, 2 forces H.265, any other
// value (0 at start) takes it from each file. Players already open keep theirs.
ZOLP_API void ZOLP_SetVideoFormat(int format);

// ---- Extensions: media files by their content ----------------------------------------------
//
// ZOLP_OpenFile opens a media file by its name (".nvm"); this call opens one whatever its name
// (an ".mp4", ".mkv", ...), as the same media-file player.

// Opens `path` as a media file: any file FFmpeg's demuxers read with a video stream, but no
// recording or block file (told by its content). 1 with the handle stored; 0 (handle left as it
// was) when it does not open, with the reason for ZOLP_GetLastError. Paths longer than 259
// characters do not open.
ZOLP_API int ZOLP_OpenMediaFile(const char* path, long& handle);

// ---- Extensions: media-file details ---------------------------------------------------------

// Describes the media file of a media-file handle as text, one item a line: "picture WxH",
// the container and its length, then one line per stream (the streams played are marked).
// Copies the text with its NUL into `buffer` when `size` holds it; returns the bytes the text
// needs with its NUL (so a null `buffer` asks for the size), or 0 for any other handle.
ZOLP_API int ZOLP_GetMediaInfo(long handle, char* buffer, int size);

// ---- Extensions: memory surfaces ------------------------------------------------------------
//
// A memory surface is a window in memory: pass it wherever an HWND is taken and the pictures
// are drawn into it, stretched to its size, as into an X11 window. Its pixels are top-down
// 24-bit BGR, width * 3 bytes per row, black until the first picture. Any other HWND value is
// taken for an X11 window id on $DISPLAY.

// Called on the drawing (video) thread after each picture is drawn into the surface, with the
// surface's pixels (valid only during the call). The surface is locked meanwhile: the function
// may call the surface functions, but must not wait for a thread that does.
typedef void (*ZOLP_SurfaceCallBack)(ZOLP_HWND surface, const unsigned char* bgr, int width,
                                     int height, void* user);

// A new surface of width x height pixels (1 to 16384 each); null when the size is refused.
ZOLP_API ZOLP_HWND ZOLP_CreateMemorySurface(int width, int height);
// Destroys a surface; once this returns its callback is not running and is not called again.
// A player still drawing into it draws nothing from then on. 0 when not a surface.
ZOLP_API ZOLP_BOOL ZOLP_DestroyMemorySurface(ZOLP_HWND surface);
// Changes the surface's size (its client area); the pixels become black until the next
// picture, which is stretched to the new size. 0 when not a surface or the size is refused.
ZOLP_API ZOLP_BOOL ZOLP_ResizeMemorySurface(ZOLP_HWND surface, int width, int height);
// Copies the pixels into `buffer` and gives the size in *width and *height (either may be
// null). Returns the bytes copied, or the bytes needed (width * height * 3) when `buffer` is
// null or `size` is too small (nothing copied then); -1 when not a surface.
ZOLP_API int ZOLP_ReadMemorySurface(ZOLP_HWND surface, unsigned char* buffer, int size, int* width,
                                    int* height);
// Sets (or, with a null callback, removes) the function called with every drawn picture.
ZOLP_API ZOLP_BOOL ZOLP_SetMemorySurfaceCallBack(ZOLP_HWND surface, ZOLP_SurfaceCallBack callback,
                                                 void* user);
// Pictures drawn into the surface since it was made; -1 when not a surface.
ZOLP_API long ZOLP_GetMemorySurfaceDrawCount(ZOLP_HWND surface);

// ---- Extensions: exact positioning and stepping back ------------------------------------
//
// Recordings and block files; arrays of block files for the two time calls (every other
// handle answers 0, or -1 for the time, but a media file answers ZOLP_GetPlayTimeMs with its
// picture's time in ms from its start). A picture's time is in ms since 1970 on the file's
// clock (the clock of ZOLP_GetStartTime): the first key frame's second in ms, plus the ms since
// that key frame (the recorder's frame intervals, or a block file's frame stamps). An array's
// pictures have the times of its files played by themselves. On recordings and block files
// every move keeps the time right: ZOLP_SetPlayIFrames, ZOLP_SetPlayTime, single steps,
// playing to the end and moving back, and a new ZOLP_Play.

// Shows the picture at or just before `ms`, while playing or paused: the pictures from the key
// frame before it are decoded without being shown, and play goes on from there. 1 when the
// file moves there; 0 when the handle is not playing or `ms` lies before the first picture or
// after the end of the last key frame's second. The picture comes a decode of the stretch
// later; ZOLP_GetPlayTimeMs tells when it is on show. An array moves to the file that holds
// `ms`; in a gap between two files it shows the last picture of the one before.
ZOLP_API ZOLP_BOOL ZOLP_SetPlayTimeMs(long handle, long long ms);
// The time of the picture on show; -1 before the first (and after ZOLP_Stop).
ZOLP_API long long ZOLP_GetPlayTimeMs(long handle);
// Pauses (unless paused or stepping) and shows the picture before the one on show. The pictures of
// the key-frame interval before it are kept (at most 96 MiB of them), so steps back within one
// interval cost no decode. 1 when the picture is on its way; 0 at the first picture or when not
// playing. Playing on or stepping forward goes on from the picture on show.
ZOLP_API ZOLP_BOOL ZOLP_StepBack(long handle);
// ---- Extensions: events and the log ---------------------------------------------------------
//
// Not calls of the original interface: additions of this library, for hosts that would rather
// be told than poll. Nothing else answers differently whether they are used or not.

// Events of a recording or block-file handle (a compressed block-file handle reports
// ZOLP_EVENT_PICTURE_SHOWN only), with the value they carry:
// the end of the stream, once the last picture has been shown (the time of that picture; the
// player waits there for a move, a recording's also for the file to grow);
#define ZOLP_EVENT_END_OF_STREAM 1
// an error that stops playing or shows nothing (a code: -3 no decoder loads, -4 the decoder
// does not open, -5 a damaged frame ends the file), with a text that says which;
#define ZOLP_EVENT_ERROR 2
// a finished move (ZOLP_SetPlayIFrames, ZOLP_SetPlayTime): the sought picture has been shown
// (its time).
#define ZOLP_EVENT_SEEK_DONE 3
// a picture shown on the compressed playback path, which calls no play callback (its time).
#define ZOLP_EVENT_PICTURE_SHOWN 4

// Called on the library's thread that noticed the event (the video or read thread, the thread
// in ZOLP_Play, or the compressed path's display thread); `text` is null or valid during the
// call only. It may call the library, but must not close or stop its own handle.
typedef void (*ZOLP_EventCallBack)(long handle, int event, long value, const char* text,
                                   void* user);
// Sets (or, with a null callback, removes) the event callback of an open recording or block
// file, also one on the compressed path; 1, or 0 for any other handle. Once it returns, the
// callback it replaced is not running on another thread and is not called again. Closing the
// handle removes it too.
ZOLP_API ZOLP_BOOL ZOLP_SetEventCallBack(long handle, ZOLP_EventCallBack callback, void* user);

// Receives every trace line of the library as UTF-8 text (one line or piece a call, with its
// "\r\n" as written), whether or not ZOLP_DEBUG is set; the trace channel itself still gets
// the GBK bytes. Called on the thread that traced, at most one line at a time per thread;
// trace lines written by library calls made inside the callback are not passed to it again.
typedef void (*ZOLP_LogCallBack)(const char* text, void* user);
// Sets (or, with a null callback, removes) the log callback. Once it returns, the one it
// replaced is not running and is not called again; it must not be called from inside the log
// callback.
ZOLP_API void ZOLP_SetLogCallBack(ZOLP_LogCallBack callback, void* user);

// ---- Extensions: groups of players in step ---------------------------------------------
//
// A group holds playing recordings, block files, arrays of block files and media files (after
// ZOLP_Play; compressed playback is refused) that all follow one group clock, in ms on the
// pictures' clock above. Each member shows the picture for the group's time; one without
// footage at that time keeps what it shows and joins when its footage begins (an array also in
// the gaps between its files); one past its end shows its last picture; one that falls behind
// drops pictures to catch up. A media file has a time of its own, from its start: its start is
// placed at the group's time when it joins (set the group's time first to place it; a group
// whose first member is a media file starts at 0). A handle belongs to one group at most; a
// member that is closed or stopped leaves its group at once (a later handle with the same value
// is no member). Group time stays within +-4294967296000 ms (the files' 32-bit clock of
// seconds, in ms, either way): a time set beyond is taken as that limit, and a group that plays
// or steps past it stays there. Groups are numbered from 1.

// A new group, paused; its time is set by its first member (the picture it shows, or its
// first; 0 for a media file).
ZOLP_API long ZOLP_GroupCreate();
// Adds a playing handle: it moves to the group's time and takes the group's pause state (a
// media file's first picture is placed at the group's time now).
ZOLP_API ZOLP_BOOL ZOLP_GroupAdd(long group, long handle);
// The handle leaves the group and plays on by itself.
ZOLP_API ZOLP_BOOL ZOLP_GroupRemove(long group, long handle);
ZOLP_API ZOLP_BOOL ZOLP_GroupPlay(long group);
ZOLP_API ZOLP_BOOL ZOLP_GroupPause(long group);
// Moves every member to `ms` (as ZOLP_SetPlayTimeMs does); the pause state stays.
ZOLP_API ZOLP_BOOL ZOLP_GroupSetTime(long group, long long ms);
// The group's time; -1 before it has one (or for no group).
ZOLP_API long long ZOLP_GroupGetTime(long group);
// Speed levels -4..4: the group runs at 2^level times normal speed; 0 for another level.
ZOLP_API ZOLP_BOOL ZOLP_GroupSetSpeed(long group, int level);
ZOLP_API int ZOLP_GroupGetSpeed(long group);
// Pauses and steps the group one picture: forward (direction > 0) to the earliest picture time
// of any member after the group's time, back to the latest before it. Every kind of member
// gives its picture times: an array from the file that holds the time and, across a gap or a
// file boundary, the next file; a media file from its packets, placed where the group put its
// start (a picture counts at the whole ms at or just after its time). Members without pictures
// on that side are passed by; where none has one, the step is the members' shortest frame
// interval (40 ms without members). 0 for direction 0 or no group.
ZOLP_API ZOLP_BOOL ZOLP_GroupStep(long group, int direction);
// Ends a group; its members play on by themselves.
ZOLP_API ZOLP_BOOL ZOLP_GroupDestroy(long group);

#endif  // ZOLPLAYSDK_H
