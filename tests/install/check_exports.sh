#!/usr/bin/env bash
# check_exports.sh LIBRARY: the library's dynamic symbol table defines the public calls and the
# date type and nothing else (no standard-library template instances, no internal classes).
set -euo pipefail
lib="$1"
defined="$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)"
fail=0
for call in 'ZOLP_Play(long, void*)' 'ZOLP_OpenFile(char const*, void (*)(long, unsigned long, void*), void*)' \
            'ZOLP_GetDecoderSource(char*, int)' 'COleDateTime::GetYear() const'; do
    if ! grep -qxF "$call" <<<"$defined"; then
        echo "not exported: $call"
        fail=1
    fi
done
# The linker's own section markers are not symbols of the library.
others="$(grep -vE '^(ZOLP_[A-Za-z0-9_]+(\(.*\))?|COleDateTime::.*)$' <<<"$defined" |
          grep -vxE '_edata|_end|__bss_start' || true)"
if [ -n "$others" ]; then
    echo "exported beyond the public header:"
    echo "$others"
    fail=1
fi
if grep -q 'std::' <<<"$defined"; then
    echo "standard-library symbols exported"
    fail=1
fi
[ "$fail" = 0 ] && echo "$(wc -l <<<"$defined") exported symbols, all public"
exit "$fail"
