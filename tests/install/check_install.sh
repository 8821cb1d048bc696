#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR NO_FFMPEG_DIR
#
# Installs the build into a temporary prefix and checks the installed tree as a user meets it:
# no broken links, tools that find the library by their relative run path and play a writer
# file headless with pictures, the decoder look-up (folder, ZOLP_DECODER_DIR, the system's
# libraries, none at all), and the examples built against the installed package with
# pkg-config and with CMake, then run (the X11 one under Xvfb). NO_FFMPEG_DIR holds a
# libavcodec of the wrong major version under the system's soname.
set -euo pipefail
build="$1"
src="$2"
no_ffmpeg="$3"
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
prefix="$work/prefix"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }
# Pictures a zolplay run reports ("N pictures shown"), 0 when it reports none.
pictures() { sed -nE 's/.*\b([0-9]+) pictures shown.*/\1/p' <<<"$1" | tail -n 1 | grep . || echo 0; }
unset LD_LIBRARY_PATH DISPLAY ZOLP_DECODER_DIR

step "install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}
broken="$(find "$prefix" -xtype l)"
[ -z "$broken" ] || fail "broken links: $broken"
for sub in Decoder Decoder/Decoder_98; do
    links="$(find "$prefix/bin/$sub" -maxdepth 1 -type l -name 'lib*.so.*' | wc -l)"
    # libavcodec, libavformat, libavutil, libswscale and libswresample (the media-file sound)
    [ "$links" = 5 ] || fail "$sub holds $links library links, 5 expected"
done
pc="$(find "$prefix" -name zolplaysdk.pc)"
[ -n "$pc" ] || fail "no zolplaysdk.pc"
[ -n "$(find "$prefix" -name ZOLPlaySDKConfig.cmake)" ] || fail "no ZOLPlaySDKConfig.cmake"
for page in zolplay.1 zolp-mkrec.1; do
    [ -f "$prefix/share/man/man1/$page" ] || fail "no manual page $page"
done
readelf -d "$prefix/bin/zolplay" | grep -E 'R(UN)?PATH' | grep -qF '$ORIGIN/../' ||
    fail "installed zolplay has no run path relative to itself"
"$prefix/bin/zolplay" version | grep -q "ZOLPlaySDK" || fail "installed zolplay does not start"

step "installed zolplay plays a writer file headless"
"$prefix/bin/zolp-mkrec" -q --frames 50 --gop 25 "$work/rec.tmm"
"$prefix/bin/zolp-mkrec" -q --block --frames 50 --gop 25 "$work/block.tmm"
out="$(ZOLP_DEBUG="file:$work/trace-installed" "$prefix/bin/zolplay" --headless "$work/rec.tmm")"
[ "$(pictures "$out")" -gt 0 ] || fail "no pictures: $out"
grep -qF "FFmpeg from $prefix/bin/Decoder/Decoder_98" "$work/trace-installed" ||
    fail "the installed decoder folder was not used"

step "without a decoder folder: the system's libraries"
mkdir -p "$prefix/alone"
cp "$prefix/bin/zolplay" "$prefix/alone/zolplay"
out="$(ZOLP_DEBUG="file:$work/trace-system" "$prefix/alone/zolplay" --headless --seconds 1.5 \
    "$work/rec.tmm")"
[ "$(pictures "$out")" -gt 0 ] || fail "no pictures from the system's libraries: $out"
grep -qF "no usable FFmpeg in $prefix/alone/Decoder/Decoder_98; the system's libraries are used" \
    "$work/trace-system" || fail "no trace line for the fall-back"

step "ZOLP_DECODER_DIR names the folder"
out="$(ZOLP_DECODER_DIR="$prefix/bin/Decoder/Decoder_98/" ZOLP_DEBUG="file:$work/trace-env" \
    "$prefix/alone/zolplay" --headless --seconds 1 "$work/rec.tmm")"
[ "$(pictures "$out")" -gt 0 ] || fail "no pictures with ZOLP_DECODER_DIR: $out"
grep -qF "FFmpeg from $prefix/bin/Decoder/Decoder_98" "$work/trace-env" ||
    fail "ZOLP_DECODER_DIR was not used"

step "no decoder at all"
mkdir -p "$work/empty"
rc=0
ZOLP_DECODER_DIR="$work/empty" LD_LIBRARY_PATH="$no_ffmpeg" ZOLP_DEBUG="file:$work/trace-none" \
    "$prefix/alone/zolplay" --headless --seconds 1 "$work/rec.tmm" >"$work/none.out" \
    2>"$work/none.err" || rc=$?
[ "$rc" != 0 ] || fail "zolplay succeeded without a decoder"
grep -q "no decoder" "$work/none.err" || fail "zolplay did not say why: $(cat "$work/none.err")"
[ "$(grep -c "ZOLP_Play: no decoder" "$work/trace-none")" = 1 ] ||
    fail "ZOLP_Play did not say once that no decoder loads"

step "examples with pkg-config"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH="$(dirname "$pc")"
[ "$(pkg-config --modversion zolplaysdk)" = "$("$prefix/bin/zolplay" version | cut -d' ' -f2)" ] ||
    fail "pkg-config version differs from the library's"
# The header next to X11's Xmd.h, in the order that needs the switch.
printf '#define ZOLP_NO_WINDOWS_TYPES\n#include <ZOLPlaySDK.h>\n#include <X11/Xmd.h>\nBOOL b = ZOLP_Stop(0);\nint main() { return b; }\n' |
    c++ -std=c++17 -Werror -fsyntax-only -x c++ - $(pkg-config --cflags zolplaysdk) ||
    fail "the header does not compile after X11's Xmd.h"
# The output folders below do not exist yet: the examples make them.
make -s -C "$src/examples" OUT="$work/pc" CXXFLAGS="-O1 -Wall -Wextra -Werror" >"$work/make.log" 2>&1 || {
    cat "$work/make.log"
    fail "examples do not build with pkg-config"
}

step "examples with CMake"
cmake -S "$src/examples" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cm" >>"$work/cmake.log" 2>&1 || {
    cat "$work/cmake.log"
    fail "examples do not build with CMake"
}

# A PNG file of width x height whose picture is not flat.
check_png() {  # check_png FILE WIDTH HEIGHT
    local info levels
    info="$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
        -of csv=p=0 "$1")"
    [ "$info" = "png,$2,$3" ] || fail "$1: $info, png,$2,$3 expected"
    levels="$(ffmpeg -v error -i "$1" -f rawvideo -pix_fmt gray - | od -An -tu1 -v | tr -s ' ' '\n' |
        sort -u | wc -l)"
    [ "$levels" -gt 10 ] || fail "$1: a flat picture ($levels grey levels)"
}
# An X server of our own: Xvfb picks a free display number and writes it to the file.
Xvfb -displayfd 9 -screen 0 640x480x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    grep -q '^[0-9]' "$work/display" 2>/dev/null && break
    sleep 0.1
done
display=":$(head -n 1 "$work/display")"
[ "$display" != ":" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
for kind in pc cm; do
    step "headless_png ($kind)"
    "$work/$kind/headless_png" "$work/rec.tmm" "$work/png-$kind" 4 >/dev/null ||
        fail "headless_png ($kind) failed"
    for n in 1 2 3 4; do check_png "$work/png-$kind/frame-000$n.png" 352 288; done
    [ ! -e "$work/png-$kind/frame-0005.png" ] || fail "more PNG files than asked for"

    step "xlib_embed ($kind) under Xvfb"
    out="$(DISPLAY="$display" timeout 60 "$work/$kind/xlib_embed" --seconds 2 "$work/rec.tmm")" ||
        fail "xlib_embed ($kind) failed: $out"
    [ "$(pictures "$out")" -gt 0 ] || fail "xlib_embed ($kind) showed no pictures: $out"
    # The 352x288 picture keeps its shape in the 640x360 window: 440x360, centred.
    grep -q "^picture 352x288 shown at 100,0 as 440x360$" <<<"$out" ||
        fail "xlib_embed ($kind) did not keep the picture's shape: $out"
done
out="$(DISPLAY="$display" timeout 60 "$work/cm/xlib_embed" --stretch --seconds 1 "$work/rec.tmm")" ||
    fail "xlib_embed --stretch failed: $out"
grep -q "^picture 352x288 shown at 0,0 as 640x360$" <<<"$out" ||
    fail "xlib_embed --stretch did not fill the window: $out"
# A block file's head gives no size: its pictures still keep theirs, or take the one asked for.
"$work/cm/headless_png" --block "$work/block.tmm" "$work/png-block" 2 >/dev/null ||
    fail "headless_png --block failed"
check_png "$work/png-block/frame-0002.png" 352 288
"$work/cm/headless_png" --block --stretch 640x360 "$work/block.tmm" "$work/png-wide" 2 \
    >/dev/null || fail "headless_png --stretch failed"
check_png "$work/png-wide/frame-0002.png" 640 360
step "play_ctypes.py through the C interface"
[ -f "$prefix/include/zolplay_c.h" ] || fail "zolplay_c.h is not installed"
lib="$(find "$prefix" -name libZOLPlaySDK.so.1 | head -n 1)"
for kind in rec block; do
    flag=""
    [ "$kind" = block ] && flag="--block"
    out="$(python3 "$src/examples/play_ctypes.py" $flag --lib "$lib" "$work/$kind.tmm" \
        "$work/py-$kind")" || fail "play_ctypes.py ($kind) failed: $out"
    grep -q "^moved to key frame 1: picture at" <<<"$out" || fail "no finished seek: $out"
    [ "$(head -c 2 "$work/py-$kind/snapshot.bmp")" = BM ] || fail "no BMP snapshot ($kind)"
    [ "$(head -c 11 "$work/py-$kind/surface.ppm")" = "P6 320 240 " ] || fail "no surface ($kind)"
done
echo "installed tree, decoder look-up and examples: all checks passed"
