#!/usr/bin/env bash
# check_man_pages.sh MANDIR ZOLPLAY ZOLP-MKREC: every option (--word) and command the tools'
# --help text names has an entry in the tool's manual page.
set -euo pipefail
mandir="$1"
fail=0
check() {  # check PAGE HELP-TEXT WORD...
    local page="$1" help="$2"
    shift 2
    # The page as plain text: roff's escaped hyphens and font changes removed.
    local text
    text="$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")"
    local opts
    opts="$(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$help" | sort -u)"
    [ -n "$opts" ] || { echo "$page: no options found in --help"; fail=1; }
    for word in $opts "$@"; do
        if ! grep -qE -- "(^|[^a-z0-9-])${word}([^a-z0-9-]|$)" <<<"$text"; then
            echo "$(basename "$page"): no entry for $word"
            fail=1
        fi
    done
}
zolplay_help="$("$2" --help)"
# The commands are the first words after "zolplay" on the usage lines.
commands="$(sed -nE 's/^(usage:)? *zolplay ([a-z]+).*/\2/p' <<<"$zolplay_help" | sort -u)"
check "$mandir/zolplay.1" "$zolplay_help" $commands
check "$mandir/zolp-mkrec.1" "$("$3" --help)"
[ "$fail" = 0 ] && echo "manual pages cover every command and option of --help"
exit "$fail"
