/*
 * Ties the library's start-up and shutdown to the lifetime of one static object: its constructor
 * runs InitInstance and its destructor runs ExitInstance, which undoes the steps in reverse order.
 */
#include "api/play_sdk_app.h"

#include <string>

#include "libs/zolsound/zolsound.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/tick_clock.h"

namespace {

// Constructed when the library is loaded, destroyed when it is unloaded.
CPlaySDKApp theApp;

}  // namespace

CPlaySDKApp& ThePlaySDKApp() {
    return theApp;
}

CPlaySDKApp::CPlaySDKApp() {
    InitInstance();
}

CPlaySDKApp::~CPlaySDKApp() {
    ExitInstance();
}

bool CPlaySDKApp::InitInstance() {
    zolp::tick_clock_start();
    zolp::debug_printf("CPlaySDKApp::InitInstance: tick clock %s\r\n",
                       zolp::tick_event() != nullptr ? "started" : "not started");
    ZOLSOUND_Init();
    std::string dir = zolp::host_program_dir() + "/Decoder";
    // A failed load skips only init: the function still returns true, with the clock and sound
    // steps already made.
    if (m_loader.load(dir.c_str())) m_loader.init();
    return true;
}

int CPlaySDKApp::ExitInstance() {
    // Runs whether or not the load at start-up succeeded.
    m_loader.uninit();
    m_loader.unload();
    ZOLSOUND_UnInit();
    zolp::tick_clock_stop();
    zolp::debug_output("CPlaySDKApp::ExitInstance: tick clock stopped\r\n");
    return 0;
}
