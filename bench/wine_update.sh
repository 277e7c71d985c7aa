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
box=$(wine "$KELVRA_BENCH_UI_PROBE" message 3600 --press 2>/dev/null || true)
if [ "${KELVRA_BENCH_ANY_MESSAGE:-0}" != 1 ] && ! grep -q '^text=完成' <<<"$box"; then
    echo "wine_update: no completion message: $box" >&2
    kill "$updater" 2>/dev/null || true
    exit 1
fi
# A press that comes before the box takes input is lost, and the updater
# would wait for its OK forever: when it has not ended within five seconds of
# the press, the box is pressed again (once a second, for a minute at most).
for _ in $(seq 100); do kill -0 "$updater" 2>/dev/null || break; sleep 0.05; done
for _ in $(seq 60); do
    kill -0 "$updater" 2>/dev/null || break
    wine "$KELVRA_BENCH_UI_PROBE" message 1 --press >/dev/null 2>&1 || true
done
wait "$updater"
