// The module's application object: its start-up hook runs when the library is loaded and its
// shutdown hook when it is unloaded, on the thread that loads or unloads it.
#pragma once

#include "playsdk/media/media_decoder.h"

class CPlaySDKApp {
public:
    CPlaySDKApp();
    ~CPlaySDKApp();

    // Tick clock, sound library, then the media-file decoders from "<host dir>/Decoder".
    bool InitInstance();
    // The same in reverse: decoders (uninit, unload), sound library, tick clock.
    int ExitInstance();

    MediaDecoderLoader m_loader;
};

// The one application object of the module.
CPlaySDKApp& ThePlaySDKApp();
