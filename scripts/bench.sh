#!/usr/bin/env bash
# Benchmarks of the updater against generic tools doing the same work, run as
# a user runs them (no flushes of their own, one sync at the end of each timed
# run; bench/run_bench.py): the full nine-step update vs bsdtar + cat and
# unzip + cat, and per phase (package extraction, body copies, index decode
# and encode, flushes, Version.ini) the updater beside the generic tool; the
# updater's peak memory, and the Windows updater under Wine, start-up apart;
# the scale section (look-ups in large folders, a game of a million entries).
# Each section's load average is reported; before a section the bench waits
# (up to 2 minutes) for the load of its earlier sections to fall to 0.5, and a
# section that began above 0.5 is marked not comparable.
#   ./dev bench            a game with 200,000 entries and a 2 GB data file,
#                          nine packages whose deltas total 600 MB
#   ./dev bench --small    20,000 entries, 200 MB, 60 MB of deltas
#   --reps N     runs per measurement (default 3)
#   --fresh      make the workload again even when one of the same size exists
#   --no-wine    leave out the Windows updater
#   --only LIST  run only these sections (comma-separated: full update,
#                extraction, flushes, body copies, index, Version.ini,
#                Windows updater, scale)
#   --bin DIR    take kelvra-updater, kelvra-pack and kelvra-bench from DIR
#                (no native build); --win-bin DIR the same for kelvra-updater.exe
#                and ui_probe.exe
# Results: $KELVRA_BUILD_ROOT/bench/<size>/results.md, results.json, ratios.svg.
# The workload stays in $KELVRA_BUILD_ROOT/bench/<size>/workload for the next
# run (about 3 GB for the full size); delete the folder to free the space.
set -euo pipefail
ROOT="${KELVRA_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
BUILD_ROOT="${KELVRA_BUILD_ROOT:-$ROOT/build}"
# The Python tests' shared package (kelvra_testing) makes the workload.
export PYTHONPATH="$ROOT/tests/support${PYTHONPATH:+:$PYTHONPATH}"

SIZE=full
REPS=3
FRESH=0
WINE=1
BIN=""
WIN_BIN=""
ONLY=""
while [ $# -gt 0 ]; do
    case "$1" in
        --small) SIZE=small ;;
        --reps) REPS="$2"; shift ;;
        --fresh) FRESH=1 ;;
        --no-wine) WINE=0 ;;
        --bin) BIN="$2"; shift ;;
        --win-bin) WIN_BIN="$2"; shift ;;
        --only) ONLY="$2"; shift ;;
        -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench: unknown argument '$1' (./dev bench --help)" >&2; exit 2 ;;
    esac
    shift
done
if [ -n "$ONLY" ] && [[ ",$ONLY," != *",Windows updater,"* ]]; then
    WINE=0
fi
if [ "$SIZE" = full ]; then
    SHAPE=(--entries 200000 --data-mb 2048 --delta-mb 600)
else
    SHAPE=(--entries 20000 --data-mb 200 --delta-mb 60)
fi

for tool in unzip bsdtar strace python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (./dev deps)" >&2; exit 1; }
done

if [ -z "$BIN" ]; then
    NATIVE="$BUILD_ROOT/native"
    if [ ! -f "$NATIVE/build.ninja" ]; then
        cmake -S "$ROOT" -B "$NATIVE" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
    fi
    echo "bench: building kelvra-updater, kelvra-pack and kelvra-bench"
    cmake --build "$NATIVE" -j "${JOBS:-$(nproc)}" --target kelvra-updater kelvra-pack kelvra-bench >/dev/null
    BIN="$NATIVE/bin"
fi

OUT="$BUILD_ROOT/bench/$SIZE"
WORKLOAD="$OUT/workload"
mkdir -p "$OUT"
if [ "$FRESH" = 1 ] || [ ! -f "$WORKLOAD/workload.json" ] || [ "$(cat "$WORKLOAD/shape" 2>/dev/null)" != "${SHAPE[*]}" ]; then
    echo "bench: making the $SIZE workload in $WORKLOAD"
    rm -rf "$WORKLOAD"
    python3 "$ROOT/bench/make_workload.py" --pack "$BIN/kelvra-pack" --out "$WORKLOAD" "${SHAPE[@]}"
    echo "${SHAPE[*]}" >"$WORKLOAD/shape"
fi
"$BIN/kelvra-pack" build --stub "$BIN/kelvra-updater" -o "$OUT/kelvra-updater" "$WORKLOAD"/packages/pkg{0..8}.zip >/dev/null

WINE_ARGS=()
RUN_PREFIX=()
if [ "$WINE" = 1 ] && command -v wine >/dev/null; then
    if [ -z "$WIN_BIN" ]; then
        echo "bench: building kelvra-updater.exe and ui_probe.exe"
        WIN64="$BUILD_ROOT/win64"
        if [ ! -f "$WIN64/build.ninja" ]; then
            cmake -S "$ROOT" -B "$WIN64" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
                -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" >/dev/null
        fi
        cmake --build "$WIN64" -j "${JOBS:-$(nproc)}" --target kelvra-updater ui_probe >/dev/null 2>&1 || true
        WIN_BIN="$WIN64/bin"
    fi
    if [ -f "$WIN_BIN/kelvra-updater.exe" ] && [ -f "$WIN_BIN/ui_probe.exe" ]; then
        "$BIN/kelvra-pack" build --stub "$WIN_BIN/kelvra-updater.exe" -o "$OUT/kelvra-updater.exe" \
            "$WORKLOAD"/packages/pkg{0..8}.zip >/dev/null
        # shellcheck source=scripts/wine_setup.sh
        source "$ROOT/scripts/wine_setup.sh"
        kelvra_wine_prefix "${WINEPREFIX:-$BUILD_ROOT/wineprefix}"
        # run_bench.py updates the game in $OUT/run/game; the registry names it.
        wine reg add 'HKLM\SOFTWARE\Tovrek\Kelvra' /v path /t REG_SZ /d "Z:${OUT//\//\\}\\run\\game" /f \
            >/dev/null 2>&1
        # That call ran without a display, and a Wine session keeps the display
        # driver it started with: the timed runs must start a session of their
        # own on the virtual display, so wait for this one to end.
        wineserver -w || true
        export KELVRA_BENCH_WIN_UPDATER="$OUT/kelvra-updater.exe" KELVRA_BENCH_UI_PROBE="$WIN_BIN/ui_probe.exe"
        WINE_ARGS=(--wine-driver "$ROOT/bench/wine_update.sh")
        [ -z "${DISPLAY:-}" ] && RUN_PREFIX=(xvfb-run -a -s "-screen 0 1024x768x24")
    else
        echo "bench: kelvra-updater.exe or ui_probe.exe is not built; no Wine figure" >&2
    fi
fi

"${RUN_PREFIX[@]}" python3 "$ROOT/bench/run_bench.py" --workload "$WORKLOAD" --updater "$OUT/kelvra-updater" \
    --pack "$BIN/kelvra-pack" --bench-tool "$BIN/kelvra-bench" --out "$OUT" --reps "$REPS" \
    ${ONLY:+--only "$ONLY"} "${WINE_ARGS[@]}"
