#!/usr/bin/env bash
# ./dev demo --windows [--files N] [--keep] [--show]   the Windows updater under Wine:
#   builds kelvra-pack (native) and kelvra-updater.exe (mingw-w64), makes the
#   sample game and its nine packages, stitches the updater, names the game
#   folder in Wine's registry (wine reg add) and runs the updater on a virtual
#   display (xvfb-run), reading its dialog and message boxes as the user sees
#   them; then checks every file and archive entry against version 10.
#   --files N   data-archive entries of the sample at version 1 (default 3000)
#   --keep      reuse the sample made by an earlier demo
#   --show      run on your own $DISPLAY and leave the clicking to you
set -euo pipefail
ROOT="${KELVRA_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
BUILD_ROOT="${KELVRA_BUILD_ROOT:-$ROOT/build}"

# Wine with the locale of the game's systems (ANSI code page 936).
zhwine() { env LC_ALL=zh_CN.UTF-8 wine "$@"; }

# The updater run on the virtual display, reading what the user sees and
# pressing OK on the completion message (this script runs itself for it
# under xvfb-run).
drive() {
    local start end status=0
    # ui_probe's answers go through a file: a pipe could be held open by
    # Wine's background processes, which inherit it.
    local answer="$OUT/probe.out"
    probe() { zhwine "$PROBE" "$@" >"$answer"; local s=$?; cat "$answer"; return $s; }
    # The window the probe's last answer describes (its rect=), as the PNG $1.
    shoot() {
        local x y w h
        IFS=, read -r x y w h < <(sed -n 's/^rect=//p' "$answer")
        import -window root -crop "$((w + 16))x$((h + 16))+$((x > 8 ? x - 8 : 0))+$((y > 8 ? y - 8 : 0))" \
            +repage "$1" && echo "  screenshot: $1"
    }
    start=$(date +%s%N)
    zhwine "$UPDATER" >/dev/null 2>&1 &
    local pid=$!
    probe dialog 60 >/dev/null && sed 's/^/  dialog: /' "$answer"
    if probe wait-progress 3 120 >/dev/null && probe dialog 5 >/dev/null; then
        sed 's/^/  dialog: /' "$answer"
        shoot "$SHOT"
    fi
    probe message 600 >/dev/null && sed 's/^/  message box: /' "$answer" && shoot "$MESSAGE_SHOT"
    probe dialog 5 >/dev/null && sed 's/^/  dialog: /' "$answer"
    probe message 5 --press >/dev/null
    wait "$pid" || status=$?
    end=$(date +%s%N)
    echo "  kelvra-updater.exe exited with $status after $(( (end - start) / 1000000 )) ms"
    return "$status"
}
if [ "${1:-}" = "--drive" ]; then
    drive
    exit
fi

FILES=3000
KEEP=0
SHOW=0
while [ $# -gt 0 ]; do
    case "$1" in
        --files) FILES="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        --show) SHOW=1; shift ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo-windows: unknown argument '$1' (./dev demo --windows --help)" >&2; exit 2 ;;
    esac
done
if [ "$SHOW" = 1 ] && [ -z "${DISPLAY:-}" ]; then
    echo "demo-windows: --show needs a display (\$DISPLAY is not set)" >&2
    exit 2
fi

# shellcheck source=scripts/demo_common.sh
source "$ROOT/scripts/demo_common.sh"

step "Packages the build needs"
"$ROOT/dev" deps

step "Building kelvra-pack (native) and kelvra-updater.exe (Windows)"
NATIVE="$BUILD_ROOT/native"
WIN64="$BUILD_ROOT/win64"
[ -f "$NATIVE/build.ninja" ] ||
    cmake -S "$ROOT" -B "$NATIVE" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
[ -f "$WIN64/build.ninja" ] ||
    cmake -S "$ROOT" -B "$WIN64" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$NATIVE" -j "${JOBS:-$(nproc)}" --target kelvra-pack
cmake --build "$WIN64" -j "${JOBS:-$(nproc)}" --target kelvra-updater ui_probe
PACK="$NATIVE/bin/kelvra-pack"
STUB="$WIN64/bin/kelvra-updater.exe"
PROBE="$WIN64/bin/ui_probe.exe"

DEMO="$BUILD_ROOT/demo"
SAMPLE="$DEMO/sample"
make_sample "$PACK" "$SAMPLE" "$FILES" "$KEEP"

step "Stitching the Windows updater: stub + nine packages (kelvra-pack build)"
OUT="$DEMO/windows"
mkdir -p "$OUT"
UPDATER="$OUT/kelvra-updater.exe"
"$PACK" build --stub "$STUB" -o "$UPDATER" "$SAMPLE"/packages/pkg{0..8}.zip
"$PACK" inspect "$UPDATER" | tail -n 4

step "The Wine prefix"
# The prefix as a player's Chinese Windows has it: Chinese text in every
# window, the ANSI code page 936 in which the archive's names are written
# (scripts/wine_setup.sh).
# shellcheck source=scripts/wine_setup.sh
source "$ROOT/scripts/wine_setup.sh"
kelvra_wine_prefix "$BUILD_ROOT/wineprefix"
echo "prefix $WINEPREFIX, locale zh_CN.UTF-8 (code page 936)"

step "The game before the update"
GAME="$DEMO/windows-game"
rm -rf "$GAME"
cp -a "$SAMPLE/game" "$GAME"
GAME_WIN="Z:$(printf '%s' "$GAME" | tr / '\\')"
# The installer's record of the game folder, in the 64-bit view the updater reads first.
wine reg add 'HKLM\SOFTWARE\Tovrek\Kelvra' /v path /t REG_SZ /d "$GAME_WIN" /f /reg:64 >/dev/null
wine reg query 'HKLM\SOFTWARE\Tovrek\Kelvra' /v path /reg:64 | tr -d '\r' | grep -a path
sed 's/\r$//' "$GAME/Version.ini"
# The wine reg calls above ran without a display. A Wine session keeps the
# display driver it started with, so the updater must not join that session:
# wait for it to end.
wineserver -w || true

step "Running the updater under Wine"
SHOT="$OUT/dialog.png"
MESSAGE_SHOT="$OUT/completion.png"
if [ "$SHOW" = 1 ]; then
    echo "the updater opens on $DISPLAY; press OK when it says 完成"
    zhwine "$UPDATER"
else
    export UPDATER PROBE SHOT MESSAGE_SHOT OUT WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
    xvfb-run -a -s "-screen 0 1024x768x24" "$0" --drive 2> >(grep -av '^X connection' >&2)
fi

step "The game after the update"
sed 's/\r$//' "$GAME/Version.ini"
"$PACK" list "$GAME/data.kvh" | tail -n 3

step "Checking the result against version 10"
python3 -m kelvra_testing.sample_game check --pack "$PACK" --out "$SAMPLE" --game "$GAME"

step "Done"
echo "updater: $UPDATER   game: $GAME   screenshots: $SHOT $MESSAGE_SHOT"
