// Player: what every handle's back end answers. The exports reach it through the routing frame
// (api/routing.h): the handle looked up, the player's call lock taken where it has one, one
// call of the virtual that bears the export's name. Each default is the answer of a handle
// whose player has no way to do the call; a player overrides what it does.
//
// The players: CPlaySDK (recordings and block files), CBlockArrayRec (arrays of block files),
// CCompressRec (a block file on the compressed path) and MediaFileHandle (media files, over
// MediaFilePlayer). Times are the players' own: seconds since 1970 on the files' clock, or ms
// where the name says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/win_types.h"
#include "playsdk/export/export_frames.h"

class COleDateTime;
class CSWCriticalSection;

namespace zolp::group {
class GroupMember;
}

// The files behind a handle: `read`, what an export reads, in time order (empty for players
// that cannot be exported); `members`, every file of an array, also those its walk leaves out.
struct PlayerFiles {
    std::vector<zolp::exporter::ExportInput> read;
    std::vector<std::string> members;
};

class Player {
public:
    virtual ~Player() = default;

    // ---- Around the calls ----
    // The lock every call on the handle is made under; null for a player that guards itself.
    virtual CSWCriticalSection* CallLock() { return nullptr; }
    // The handle's end, under the call lock: stops the player and, when `close_file`, closes
    // its file (ZOLP_CloseFile against ZOLP_Stop). The player is destroyed next.
    virtual void End(bool close_file) = 0;
    // The player reports events to the handle's event callback.
    virtual bool ReportsEvents() const { return false; }
    // What a group sees of the player; null when it cannot join one.
    virtual zolp::group::GroupMember* AsGroupMember() { return nullptr; }
    // The files the player shows pictures of: a snapshot is never written over one of them.
    virtual std::vector<std::string> PlayedPaths() const = 0;
    // What the exports read (ZOLP_ExportMp4, ZOLP_ExportTrack, ...).
    virtual PlayerFiles ExportFiles() const { return {}; }

    // ---- Playback ----
    virtual void SetPlayCallBack(PlayCallBack /*callback*/, void* /*user*/, long /*handle*/) {}
    // ZOLP_Play: starts playing into `window`, or resumes.
    virtual int Start(HWND /*window*/) { return 0; }
    virtual int Pause(int /*pause*/) { return 0; }
    virtual int GetPicture(const char* /*path*/) { return 0; }
    virtual int PlaySound() { return 0; }
    virtual int StopSound() { return 0; }
    virtual int SetVolume(uint16_t /*volume*/) { return 0; }
    virtual int Refresh() { return 0; }

    // ---- Positioning, speed and stepping ----
    virtual int SetPlayIFrames(uint32_t /*n*/) { return 0; }
    virtual uint32_t GetPlayIFrames() const { return 0; }
    virtual int SetPlayTime(uint32_t /*seconds*/) { return 0; }
    virtual int Fast() { return -1; }
    virtual int Slow() { return 0; }
    virtual int GetPlaySpeed() { return 0; }
    virtual int OneByOne() { return 0; }
    virtual int ClipFile(const char* /*path*/, const COleDateTime* /*begin*/,
                         const COleDateTime* /*end*/) {
        return 0;
    }
    virtual int SetPlayTimeMs(int64_t /*ms*/) { return 0; }
    virtual int64_t GetPlayTimeMs() const { return -1; }
    virtual int StepBack() { return 0; }

    // ---- Queries ----
    virtual uint32_t GetIFrames() const { return 0; }
    virtual uint32_t GetStartTime() const { return 0; }
    virtual uint32_t GetEndTime() const { return 0; }
    virtual uint32_t GetCurTime() const { return 0; }
    virtual uint32_t GetPlayedTime() const { return 0; }
    virtual uint32_t GetFileTime() const { return 0; }
    // Writes nothing where there is no route.
    virtual int GetFileTime(unsigned int& /*start*/, unsigned int& /*end*/) const { return 0; }
    virtual uint32_t GetCurChannel() const { return 0; }
    virtual uint32_t GetWidth() const { return 0; }
    virtual uint32_t GetHeight() const { return 0; }
    // 9 is the recorder type of a player that has opened nothing: it stands for no type.
    virtual int GetEcrType() const { return 9; }
    virtual float GetBuildIndex() const { return 0.0f; }
    // The JSON position of the current track record (ZOLP_GetPosition).
    virtual int GetPosition(char* /*out*/) { return 0; }
    // The description of a media file's streams (ZOLP_GetMediaInfo): the size it needs.
    virtual int GetMediaInfo(char* /*buffer*/, int /*size*/) { return 0; }
};
