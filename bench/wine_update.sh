#!/usr/bin/env bash
# One full update by the Windows updater under Wine, for bench/run_bench.py:
# starts $KELVRA_BENCH_WIN_UPDATER (the registry of $WINEPREFIX already names
# the game folder given as $1), waits for the completion message, presses its
# OK button with $KELVRA_BENCH_UI_PROBE and waits for the updater to end.
# Exit 0 only when the updater showed its completion message and exited 0
# (any message with KELVRA_BENCH_ANY_MESSAGE=1, for timing a run that has
# nothing to do: Wine's start-up and the message round trip alone).
set -euo pipefail
: "${KELVRA_BENCH_WIN_UPDATER:?}" "${KELVRA_BENCH_UI_PROBE:?}" "${WINEPREFIX:?}"
export LC_ALL="${LC_ALL:-zh_CN.UTF-8}"
wine "$KELVRA_BENCH_WIN_UPDATER" >/dev/null 2>&1 &
updater=$!
# The probe presses OK until the box is gone (exit 1 when it stays).
if ! box=$(wine "$KELVRA_BENCH_UI_PROBE" message 3600 --press 2>/dev/null); then
    echo "wine_update: no message box, or it stayed after OK: $box" >&2
    kill "$updater" 2>/dev/null || true
    exit 1
fi
if [ "${KELVRA_BENCH_ANY_MESSAGE:-0}" != 1 ] && ! grep -q '^text=完成' <<<"$box"; then
    echo "wine_update: no completion message: $box" >&2
    kill "$updater" 2>/dev/null || true
    exit 1
fi
wait "$updater"
