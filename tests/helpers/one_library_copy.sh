#!/bin/sh
# Fails when a program given defines a piece of the library that holds process-wide state
# (trace channel, window and surface registries, sound library, players): such a program
# would run that state twice, once in libZOLPlaySDK.so and once in itself. Inline functions of
# the internal headers (weak symbols) are no such copy and are not counted.
status=0
for program in "$@"; do
    found=$(nm -C --defined-only "$program" |
        grep -E ' [TtDdBbRr] (zolp::debug_output|zolp::debug_printf|zolp::video::|zolp::audio::|ZOLSOUND_|CPlaySDK::|VideoFilterH264::|zolp_api::)' |
        head -3)
    if [ -n "$found" ]; then
        echo "$program holds its own copy of library state:"
        echo "$found"
        status=1
    fi
done
exit $status
