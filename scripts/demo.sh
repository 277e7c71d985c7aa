#!/usr/bin/env bash
# ./dev demo [--files N] [--keep]   the whole path on POSIX, from nothing to an updated game:
#   installs what is missing, builds kelvra-updater and kelvra-pack, makes a
#   sample game at version 1 and nine packages with real deltas (kelvra-pack
#   pack/diff/zip), stitches the updater (kelvra-pack build), runs it on the
#   sample and checks every file and every archive entry against version 10.
# ./dev demo --windows [...]         the same with the Windows updater under Wine
#                                    (scripts/demo-windows.sh).
#   --files N   data-archive entries of the sample at version 1 (default 3000)
#   --keep      reuse a sample made by an earlier demo instead of making it again
set -euo pipefail
ROOT="${KELVRA_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
BUILD_ROOT="${KELVRA_BUILD_ROOT:-$ROOT/build}"

if [ "${1:-}" = "--windows" ]; then
    shift
    if [ ! -x "$ROOT/scripts/demo-windows.sh" ]; then
        echo "demo: scripts/demo-windows.sh is not there (yet)" >&2
        exit 2
    fi
    exec "$ROOT/scripts/demo-windows.sh" "$@"
fi

FILES=3000
KEEP=0
while [ $# -gt 0 ]; do
    case "$1" in
        --files) FILES="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo: unknown argument '$1' (./dev demo --help)" >&2; exit 2 ;;
    esac
done

# shellcheck source=scripts/demo_common.sh
source "$ROOT/scripts/demo_common.sh"

step "Packages the build needs"
"$ROOT/dev" deps

step "Building kelvra-updater and kelvra-pack (native)"
NATIVE="$BUILD_ROOT/native"
if [ ! -f "$NATIVE/build.ninja" ]; then
    cmake -S "$ROOT" -B "$NATIVE" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$NATIVE" -j "${JOBS:-$(nproc)}" --target kelvra-updater kelvra-pack
PACK="$NATIVE/bin/kelvra-pack"
STUB="$NATIVE/bin/kelvra-updater"

DEMO="$BUILD_ROOT/demo"
SAMPLE="$DEMO/sample"
make_sample "$PACK" "$SAMPLE" "$FILES" "$KEEP"

step "Stitching the updater: stub + nine packages (kelvra-pack build)"
UPDATER="$DEMO/kelvra-updater"
"$PACK" build --stub "$STUB" -o "$UPDATER" "$SAMPLE"/packages/pkg{0..8}.zip
"$PACK" inspect "$UPDATER" | tail -n 4

step "The game before the update"
GAME="$DEMO/game"
rm -rf "$GAME"
cp -a "$SAMPLE/game" "$GAME"
# The game folder comes from the registry stand-in, as on a user's machine.
REGISTRY="$DEMO/registry.ini"
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra]\r\npath=%s\r\n' "$GAME" >"$REGISTRY"
export KELVRA_REGISTRY_FILE="$REGISTRY"
echo "registry file $REGISTRY names $GAME"
ls -l "$GAME"
sed 's/\r$//' "$GAME/Version.ini"
"$PACK" list "$GAME/data.kvh" | tail -n 3

step "Running the updater"
# Its own lock file, so a demo never meets an updater run elsewhere.
export TMPDIR="$DEMO/tmp"
mkdir -p "$TMPDIR"
start=$(date +%s%N)
set +e
"$UPDATER"
status=$?
set -e
end=$(date +%s%N)
echo "kelvra-updater exited with $status after $(( (end - start) / 1000000 )) ms"
[ "$status" -eq 0 ] || { echo "demo: the update failed" >&2; exit 1; }

step "The game after the update"
ls -l "$GAME"
sed 's/\r$//' "$GAME/Version.ini"
"$PACK" list "$GAME/data.kvh" | tail -n 3

step "Checking the result against version 10"
python3 -m kelvra_testing.sample_game check --pack "$PACK" --out "$SAMPLE" --game "$GAME"

step "Running it again: nothing left to do"
"$UPDATER" </dev/null

step "Done"
echo "updater: $UPDATER   game: $GAME   sample builds: $SAMPLE/builds"
