#!/usr/bin/env python3
"""Plays a recording or block file headless through the library's C interface (zolplay_c.h).

    play_ctypes.py [--block] [--lib PATH] FILE OUTDIR

Opens FILE, plays it into a memory surface, moves to its second key frame (or stays on the
first when there is only one), saves a snapshot of the picture on show as OUTDIR/snapshot.bmp
and the surface's pixels as OUTDIR/surface.ppm (the folder is made when it does not exist),
and closes. The library is taken from --lib PATH; without it, libZOLPlaySDK.so.1 on the
loader's path, else the build's build/lib/libZOLPlaySDK.so.1 beside the examples' folder.
"""
import ctypes
import os
import sys
import time

PLAY_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_long, ctypes.c_ulong, ctypes.c_void_p)
EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_long, ctypes.c_int, ctypes.c_long,
                                  ctypes.c_char_p, ctypes.c_void_p)
EVENT_SEEK_DONE = 3


def find_library():
    """libZOLPlaySDK.so.1 on the loader's path, else the source tree's build; None when neither."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in ("libZOLPlaySDK.so.1",
                      os.path.join(here, "..", "build", "lib", "libZOLPlaySDK.so.1")):
        try:
            ctypes.CDLL(candidate)
            return candidate
        except OSError:
            continue
    return None


def load(path):
    lib = ctypes.CDLL(path)
    signatures = {
        "ZOLP_C_OpenFile": (ctypes.c_long, [ctypes.c_char_p, PLAY_CALLBACK, ctypes.c_void_p]),
        "ZOLP_C_OpenBlockFile": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_long),
                                                ctypes.c_int, PLAY_CALLBACK, ctypes.c_void_p]),
        "ZOLP_C_CloseFile": (ctypes.c_int, [ctypes.c_long]),
        "ZOLP_C_Play": (ctypes.c_int, [ctypes.c_long, ctypes.c_void_p]),
        "ZOLP_C_GetIFrames": (ctypes.c_ulong, [ctypes.c_long]),
        "ZOLP_C_GetCurTime": (ctypes.c_ulong, [ctypes.c_long]),
        "ZOLP_C_SetPlayIFrames": (ctypes.c_int, [ctypes.c_long, ctypes.c_ulong]),
        "ZOLP_C_GetPicture": (ctypes.c_int, [ctypes.c_long, ctypes.c_char_p]),
        "ZOLP_C_GetDecoderSource": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
        "ZOLP_C_SetEventCallBack": (ctypes.c_int, [ctypes.c_long, EVENT_CALLBACK,
                                                   ctypes.c_void_p]),
        "ZOLP_C_CreateMemorySurface": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_int]),
        "ZOLP_C_DestroyMemorySurface": (ctypes.c_int, [ctypes.c_void_p]),
        "ZOLP_C_ReadMemorySurface": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p,
                                                    ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                    ctypes.POINTER(ctypes.c_int)]),
        "ZOLP_C_GetLibraryVersion": (ctypes.c_char_p, []),
    }
    for name, (result, args) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = args
    return lib


def wait_until(done, seconds=15.0):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def main(argv):
    block = "--block" in argv
    argv = [a for a in argv if a != "--block"]
    lib_path = None
    if "--lib" in argv:
        at = argv.index("--lib")
        lib_path = argv[at + 1]
        del argv[at:at + 2]
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, outdir = argv
    if lib_path is None:
        lib_path = find_library()
        if lib_path is None:
            print("cannot find libZOLPlaySDK.so.1: give --lib PATH (for example "
                  "<prefix>/lib/libZOLPlaySDK.so.1 of an install, or build/lib/libZOLPlaySDK.so.1 "
                  "of the source tree), or add its folder to LD_LIBRARY_PATH", file=sys.stderr)
            return 1
    try:
        lib = load(lib_path)
    except OSError as e:
        print("cannot load %s: %s" % (lib_path, e), file=sys.stderr)
        return 1
    os.makedirs(outdir, exist_ok=True)
    print("library", lib.ZOLP_C_GetLibraryVersion().decode())
    if lib.ZOLP_C_GetDecoderSource(None, 0) == 0:
        print("no decoder: the FFmpeg libraries do not load", file=sys.stderr)
        return 1

    pictures = []
    seeks = []

    @PLAY_CALLBACK
    def on_picture(handle, value, user):
        pictures.append(value)

    @EVENT_CALLBACK
    def on_event(handle, event, value, text, user):
        if event == EVENT_SEEK_DONE:
            seeks.append(value)

    if block:
        handle = ctypes.c_long(0)
        if lib.ZOLP_C_OpenBlockFile(path.encode(), ctypes.byref(handle), 0, on_picture,
                                    None) == 0:
            handle = ctypes.c_long(0)
        handle = handle.value
    else:
        handle = lib.ZOLP_C_OpenFile(path.encode(), on_picture, None)
    if handle == 0:
        print("cannot open", path, file=sys.stderr)
        return 1
    lib.ZOLP_C_SetEventCallBack(handle, on_event, None)
    surface = lib.ZOLP_C_CreateMemorySurface(320, 240)
    try:
        if lib.ZOLP_C_Play(handle, surface) == 0 or not wait_until(lambda: pictures):
            print("nothing was shown", file=sys.stderr)
            return 1
        key = 1 if lib.ZOLP_C_GetIFrames(handle) > 1 else 0
        if lib.ZOLP_C_SetPlayIFrames(handle, key) == 0 or not wait_until(lambda: seeks):
            print("the move to key frame", key, "did not finish", file=sys.stderr)
            return 1
        print("moved to key frame %d: picture at %d" % (key, seeks[0]))
        snapshot = os.path.join(outdir, "snapshot.bmp")
        lib.ZOLP_C_GetPicture(handle, snapshot.encode())  # answers 0 even when written
        if not os.path.exists(snapshot):
            print("no snapshot written", file=sys.stderr)
            return 1
        width, height = ctypes.c_int(0), ctypes.c_int(0)
        size = lib.ZOLP_C_ReadMemorySurface(surface, None, 0, ctypes.byref(width),
                                            ctypes.byref(height))
        pixels = ctypes.create_string_buffer(size)
        lib.ZOLP_C_ReadMemorySurface(surface, pixels, size, None, None)
        rgb = bytearray(pixels.raw)
        rgb[0::3], rgb[2::3] = rgb[2::3], rgb[0::3]  # BGR to RGB
        with open(os.path.join(outdir, "surface.ppm"), "wb") as out:
            out.write(b"P6 %d %d 255\n" % (width.value, height.value))
            out.write(bytes(rgb))
        print("%d pictures shown; snapshot %s; surface %dx%d" %
              (len(pictures), snapshot, width.value, height.value))
        return 0
    finally:
        lib.ZOLP_C_CloseFile(handle)
        lib.ZOLP_C_DestroyMemorySurface(surface)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
