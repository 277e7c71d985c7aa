#!/usr/bin/env bash
# Which binary delta a release should carry for a large loose file: the
# candidates' command-line tools on a file built from this machine's own
# files (programs, libraries, text, images), in two cases a game's patch
# makes:
#   edit    a few KB rewritten in place at five spots (a table, a few strings)
#   insert  the same, plus 3 KB inserted near the start, which moves every
#           later byte (a tool that matches only at the same offsets fails here)
# For each tool and case: delta size, time and peak memory to make it and to
# apply it, and a check that the applied file is the new one.
#   bench/delta_candidates.sh [SIZE_MB] [WORK_DIR]     (default 100, a temporary folder)
# Needs zstd, xdelta3 and bsdiff (Debian's zstd, xdelta3, bsdiff). With
# KELVRA_DELTA_BENCH set to a built kelvra-delta-bench, our own format (zstd
# frames of 32 MiB) is measured too. LEVELS lists zstd's levels (default "3 19").
set -euo pipefail
size_mb="${1:-100}"
work="${2:-$(mktemp -d)}"
mkdir -p "$work"
for tool in zstd xdelta3 bsdiff bspatch; do
    command -v "$tool" >/dev/null || { echo "delta_candidates: $tool is missing" >&2; exit 77; }
done

old="$work/old.bin"
bench_dir="$(cd "$(dirname "$0")" && pwd)"
"$bench_dir/real_data_file.sh" "$size_mb" "$old"

for case in edit insert; do python3 "$bench_dir/edited_version.py" "$old" "$work/$case.bin" "$case"; done

window=$((size_mb * 1024 * 1024 * 2))
long_log=$(python3 -c "import math; print(max(27, math.ceil(math.log2($window))))")

# Runs a command quietly and prints "seconds peak_kb".
measure() {
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1
    cat "$work/time"
}

printf '| case | tool | delta bytes | make s | make peak MB | apply s | apply peak MB | same |\n'
printf '|---|---|---:|---:|---:|---:|---:|---|\n'
for case in edit insert; do
    new="$work/$case.bin"
    run() { # name, make command..., --, apply command...
        local name="$1"; shift
        local make=() apply=()
        while [ "$1" != -- ]; do make+=("$1"); shift; done
        shift
        apply=("$@")
        rm -f "$work/patch" "$work/out"
        read -r ms mkb < <(measure "${make[@]}")
        read -r as akb < <(measure "${apply[@]}")
        local same=no
        cmp -s "$work/out" "$new" && same=yes
        printf '| %s | %s | %d | %s | %d | %s | %d | %s |\n' "$case" "$name" \
            "$(stat -c %s "$work/patch")" "$ms" $((mkb / 1024)) "$as" $((akb / 1024)) "$same"
    }
    for level in ${LEVELS:-3 19}; do
        run "zstd -$level --patch-from --long" \
            zstd -q -f -$level --long=$long_log --patch-from="$old" "$new" -o "$work/patch" -- \
            zstd -q -f -d --long=$long_log --patch-from="$old" "$work/patch" -o "$work/out"
        if [ -n "${KELVRA_DELTA_BENCH:-}" ]; then
            run "kvdelta -$level (ours)" "$KELVRA_DELTA_BENCH" make "$old" "$new" "$work/patch" $level -- \
                "$KELVRA_DELTA_BENCH" apply "$old" "$work/patch" "$work/out"
        fi
    done
    run "xdelta3 -9 -B window" \
        xdelta3 -f -e -9 -B $window -s "$old" "$new" "$work/patch" -- \
        xdelta3 -f -d -B $window -s "$old" "$work/patch" "$work/out"
    run "xdelta3 -1 -B window" \
        xdelta3 -f -e -1 -B $window -s "$old" "$new" "$work/patch" -- \
        xdelta3 -f -d -B $window -s "$old" "$work/patch" "$work/out"
    run "bsdiff" bsdiff "$old" "$new" "$work/patch" -- bspatch "$old" "$work/out" "$work/patch"
done
echo
echo "file: $(stat -c %s "$old") bytes of /usr/lib and /usr/share; load: $(cut -d' ' -f1-3 /proc/loadavg)"
