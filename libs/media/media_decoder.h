// The media-file player behind ".nvm" handles, and the module-wide loader of its decoders.
//
// MediaDecoderLoader: one per module, owned by the application object; load/init at start-up,
// uninit/unload at shutdown. MediaFilePlayer: one per media-file handle, called from the
// caller's threads as they come (no lock is taken around these calls).
#pragma once

#include <string>

#include "platform/win_types.h"

class MediaDecoderLoader {
public:
    MediaDecoderLoader();
    ~MediaDecoderLoader();
    MediaDecoderLoader(const MediaDecoderLoader&) = delete;
    MediaDecoderLoader& operator=(const MediaDecoderLoader&) = delete;

    // Loads the decoder libraries from `directory`; true when they are available.
    bool load(const char* directory);
    void init();
    void uninit();
    void unload();

    bool IsLoaded() const { return m_bLoaded; }
    bool IsInitialised() const { return m_bInit; }
    const std::string& Directory() const { return m_strDir; }

private:
    std::string m_strDir;
    bool m_bLoaded = false;
    bool m_bInit = false;
};

class MediaFilePlayer {
public:
    MediaFilePlayer();
    virtual ~MediaFilePlayer();
    MediaFilePlayer(const MediaFilePlayer&) = delete;
    MediaFilePlayer& operator=(const MediaFilePlayer&) = delete;

    void setDecoderLoader(MediaDecoderLoader* loader) { m_pLoader = loader; }
    int OpenFile(const char* path);
    void CloseFile();
    int SetVideoWnd(HWND hWnd);
    int Play();
    int Pause(int pause);
    int Stop();
    double GetScale();
    int SetScale(double scale);
    int GetDuration(double* milliseconds);
    double GetPos();
    int SetPos(double fraction);
    int Snap(const char* path);
    int OpenSound();
    int CloseSound();
    int SetVolume(unsigned long volume);

private:
    MediaDecoderLoader* m_pLoader = nullptr;
    HWND m_hWnd = nullptr;
    double m_dScale = 1.0;
    bool m_bOpen = false;
};
