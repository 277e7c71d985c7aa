#!/usr/bin/env bash
# Crash convergence of the POSIX updater: kills it (SIGKILL) at hundreds of
# moments of a nine-package update, checks after every kill that the game
# folder is usable and that its data archive holds one whole version (the
# game's, or one the undisturbed run committed), body for body, reruns it to
# completion and compares the folder with an undisturbed run, file by file
# and archive entry by entry; then makes single
# writes, opens, fsyncs, renames and removals fail and checks the failure is
# reported and a rerun converges (tests/crash/crashtest.py). Last, power cuts:
# the folder rebuilt from the run's journal as a cut before a chosen call
# would leave it (unflushed bytes and unsynced names lost, kept or mixed),
# checked, rerun and compared the same way (tests/crash/powercut.py).
#   ./dev crashtest [--points N] [--faults N] [--cuts N] [--files N] [--seed S]
#   ./dev crashtest --quick      40 kill points, 12 faults and 30 cut points
#                on a smaller game
#   --bin DIR    take kelvra-updater-hooked and kelvra-pack from DIR (no build)
#   --leftovers warn   count temporary files that killed runs left behind
#                instead of failing on them (default: fail)
#   --no-barrier the updater takes the way of the systems without a barrier of
#                the file system (Windows, the BSDs, macOS): a step's files
#                flushed one by one at its end and its folders synced; the
#                reports go to a folder of their own (...-no-barrier)
# Reports: $KELVRA_BUILD_ROOT/crashtest/crashtest.md and crashtest.json.
set -euo pipefail
ROOT="${KELVRA_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
BUILD_ROOT="${KELVRA_BUILD_ROOT:-$ROOT/build}"
# The Python tests' shared package (kelvra_testing) is found through PYTHONPATH.
export PYTHONPATH="$ROOT/tests/support${PYTHONPATH:+:$PYTHONPATH}"

POINTS=500
FAULTS=30
CUTS=240
FILES=400
SEED=1
BIN=""
LEFTOVERS=fail
NO_BARRIER=0
OUT="$BUILD_ROOT/crashtest"
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) POINTS=40; FAULTS=12; CUTS=30; FILES=150; OUT="$BUILD_ROOT/crashtest-quick" ;;
        --points) POINTS="$2"; shift ;;
        --faults) FAULTS="$2"; shift ;;
        --cuts) CUTS="$2"; shift ;;
        --files) FILES="$2"; shift ;;
        --seed) SEED="$2"; shift ;;
        --bin) BIN="$2"; shift ;;
        --leftovers) LEFTOVERS="$2"; shift ;;
        --out) OUT="$2"; shift ;;
        --no-barrier) NO_BARRIER=1 ;;
        -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "crashtest: unknown argument '$1' (./dev crashtest --help)" >&2; exit 2 ;;
    esac
    shift
done
if [ "$NO_BARRIER" = 1 ]; then
    export KELVRA_FAULT_NO_BARRIER=1
    OUT="$OUT-no-barrier"
fi

if [ -z "$BIN" ]; then
    NATIVE="$BUILD_ROOT/native"
    if [ ! -f "$NATIVE/build.ninja" ]; then
        cmake -S "$ROOT" -B "$NATIVE" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
    fi
    cmake --build "$NATIVE" -j "${JOBS:-$(nproc)}" --target kelvra-updater-hooked kelvra-pack >/dev/null
    BIN="$NATIVE/bin"
fi
PACK="$BIN/kelvra-pack"
# The updater with the fault layer: the one players get reads no KELVRA_FAULT
# and keeps no journal.
STUB="$BIN/kelvra-updater-hooked"

mkdir -p "$OUT"
SAMPLE="$OUT/sample"
echo "crashtest: sample game with $FILES archive entries and nine packages in $SAMPLE"
rm -rf "$SAMPLE"
python3 -m kelvra_testing.sample_game make --pack "$PACK" --out "$SAMPLE" --files "$FILES" --seed "$SEED" >/dev/null
"$PACK" build --stub "$STUB" -o "$OUT/kelvra-updater" "$SAMPLE"/packages/pkg{0..8}.zip >/dev/null

# The runs only need what a kill leaves, not durability, so they go to memory
# when they can: fsync is free there and the test runs several times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    WORK="$(mktemp -d /dev/shm/kelvra-crashtest.XXXXXX)"
else
    WORK="$OUT/work"
    rm -rf "$WORK"
fi
trap 'rm -rf "$WORK"' EXIT

set +e
python3 "$ROOT/tests/crash/crashtest.py" --pack "$PACK" --updater "$OUT/kelvra-updater" \
    --initial "$SAMPLE/game" --work "$WORK" --points "$POINTS" --faults "$FAULTS" --seed "$SEED" \
    --leftovers "$LEFTOVERS"
status=$?
python3 "$ROOT/tests/crash/powercut.py" --pack "$PACK" --updater "$OUT/kelvra-updater" \
    --initial "$SAMPLE/game" --work "$WORK" --cuts "$CUTS" --seed "$SEED"
cuts=$?
set -e
cp "$WORK"/crashtest.md "$WORK"/crashtest.json "$WORK"/reference.trace "$WORK"/powercut.md \
    "$WORK"/powercut.json "$OUT"/ 2>/dev/null || true
echo "crashtest: reports in $OUT/crashtest.md and $OUT/powercut.md"
[ "$status" -ne 0 ] && exit "$status"
exit "$cuts"
