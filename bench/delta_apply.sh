#!/usr/bin/env bash
# Applying a delta to a large file: our library (kelvra-delta-bench, frames of
# 32 MiB decoded into one buffer, the old file mapped a frame's reference at a
# time) against `zstd -d --patch-from` (one frame, whose window is the whole
# file), on a file of this machine's own data with a few KB changed in five
# places and 3 KB inserted near the start. Prints time and peak resident memory
# of each, and checks both results against the new file.
#   bench/delta_apply.sh [SIZE_MB] [WORK_DIR] [LEVEL]   (default 1024, a temporary folder, 3)
# Builds kelvra-delta-bench in $KELVRA_BUILD_ROOT/native (or takes $KELVRA_DELTA_BENCH).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
size_mb="${1:-1024}"
work="${2:-$(mktemp -d)}"
level="${3:-3}"
mkdir -p "$work"
command -v zstd >/dev/null || { echo "delta_apply: zstd is missing" >&2; exit 77; }
tool="${KELVRA_DELTA_BENCH:-}"
if [ -z "$tool" ]; then
    native="${KELVRA_BUILD_ROOT:-$ROOT/build}/native"
    cmake --build "$native" --target kelvra-delta-bench >/dev/null
    tool="$native/bin/kelvra-delta-bench"
fi

old="$work/old.bin"
new="$work/new.bin"
"$ROOT/bench/real_data_file.sh" "$size_mb" "$old"
python3 "$ROOT/bench/edited_version.py" "$old" "$new" insert
long_log=$(python3 -c "import math; print(min(31, max(27, math.ceil(math.log2($(stat -c %s "$new") * 2)))))")

echo "making the deltas (level $level)"
"$tool" make "$old" "$new" "$work/delta.kvdelta" "$level" >/dev/null
zstd -q -f -"$level" --long="$long_log" --patch-from="$old" "$new" -o "$work/delta.zst"

row() { # name, delta file, command...
    local name="$1" delta="$2"
    shift 2
    rm -f "$work/out.bin"
    sync
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1
    read -r seconds kb <"$work/time"
    local same=no
    cmp -s "$work/out.bin" "$new" && same=yes
    printf '| %s | %d | %s | %d | %s |\n' "$name" "$(stat -c %s "$delta")" "$seconds" $((kb / 1024)) "$same"
}

printf '\n| apply | delta bytes | seconds | peak RSS MB | same |\n|---|---:|---:|---:|---|\n'
for round in 1 2; do
    row "kvdelta (ours)" "$work/delta.kvdelta" "$tool" apply "$old" "$work/delta.kvdelta" "$work/out.bin"
    row "zstd -d --patch-from" "$work/delta.zst" \
        zstd -q -f -d --long="$long_log" --patch-from="$old" "$work/delta.zst" -o "$work/out.bin"
done
echo
echo "file: $(stat -c %s "$new") bytes; load: $(cut -d' ' -f1-3 /proc/loadavg)"
