#!/usr/bin/env bash
# check_c_interface.sh INCLUDEDIR LIBRARY: every call of ZOLPlaySDK.h has a C function in
# zolplay_c.h (a call with two forms has two, both starting with ZOLP_C_ and its name), the
# library exports exactly those C functions, and zolplay_c.h compiles as C.
set -euo pipefail
inc="$1"
lib="$2"
fail=0
decls() {  # the names a header declares with its API macro, one a line, with repeats
    # Names may hold digits (ZOLP_ExportMp4) and underscores.
    grep -oE "$2 [^(;]*\\b$3[A-Za-z0-9_]+\\(" "$1" | grep -oE "$3[A-Za-z0-9_]+\\($" | tr -d '('
}
cpp_calls="$(decls "$inc/ZOLPlaySDK.h" ZOLP_API ZOLP_)"
c_calls="$(decls "$inc/zolplay_c.h" ZOLP_C_API ZOLP_C_ | sort)"
for name in $(sort -u <<<"$cpp_calls"); do
    forms="$(grep -cx "$name" <<<"$cpp_calls")"
    c_name="ZOLP_C_${name#ZOLP_}"
    grep -qx "$c_name" <<<"$c_calls" || { echo "no $c_name for $name"; fail=1; }
    have="$(grep -c "^$c_name" <<<"$c_calls" || true)"
    if [ "$forms" -gt 1 ] && [ "$have" -lt "$forms" ]; then
        echo "$name has $forms forms, zolplay_c.h $have functions for it"
        fail=1
    fi
done
exported="$(nm -D --defined-only "$lib" | awk '{print $3}' | grep '^ZOLP_C_' | sort)"
if [ "$exported" != "$c_calls" ]; then
    echo "exported C functions differ from zolplay_c.h:"
    diff <(echo "$c_calls") <(echo "$exported") || true
    fail=1
fi
printf '#include "zolplay_c.h"\nint main(void) { return ZOLP_C_GetChannel(0) == 0 ? 0 : 1; }\n' |
    cc -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$inc" -x c - ||
    { echo "zolplay_c.h does not compile as C"; fail=1; }
[ "$fail" = 0 ] && echo "zolplay_c.h covers every call ($(wc -l <<<"$c_calls") C functions)"
exit "$fail"
