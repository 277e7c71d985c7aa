#!/usr/bin/env bash
# Writes a file of SIZE_MB MiB made of this machine's own files (programs,
# libraries, text, images, in a fixed order), the stand-in for a game's large
# file in the delta benchmarks; the machine's files are repeated when they are
# fewer. Keeps a file of the right size that is already there.
#   bench/real_data_file.sh SIZE_MB OUT
set -euo pipefail
size=$(($1 * 1024 * 1024))
out="$2"
[ -f "$out" ] && [ "$(stat -c %s "$out")" -eq "$size" ] && exit 0
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
find /usr/lib /usr/share -type f -size +4k -size -8M -readable 2>/dev/null | LC_ALL=C sort >"$list"
# head closes the pipe once it has enough: cat dies of the broken pipe, which
# xargs reports as 125, and the repeating stops.
while :; do
    rc=0
    xargs -d '\n' cat <"$list" 2>/dev/null || rc=$?
    [ "$rc" -eq 125 ] && break
done | head -c "$size" >"$out" || true
[ "$(stat -c %s "$out")" -eq "$size" ]
