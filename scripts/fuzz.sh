#!/usr/bin/env bash
# Fuzzes the readers of hostile input with libFuzzer (clang, ASan + UBSan):
# the index codec, the update merge, the deletion list, the ZIP package reader
# with extraction, the INI reader/writer, and applying binary deltas.
#   ./dev fuzz [SECONDS]       explore: each target for SECONDS (default 60)
#   ./dev fuzz --replay        run each target once over the inputs kept with the
#                              source (what ./dev test runs): no exploration, so
#                              the result never depends on earlier runs
#   ./dev fuzz --build         only build the targets
#   ./dev fuzz --target NAME [SECONDS]   one target
# The inputs kept with the source are the seeds fuzz/make_corpus.py makes and
# fuzz/regressions/<target>/, every input that ever found a fault. Exploration
# grows its own corpus in $KELVRA_BUILD_ROOT/fuzz/corpus/<target>; a crash is
# saved under $KELVRA_BUILD_ROOT/fuzz/artifacts/ and makes the run fail: once
# it is fixed, add the input to fuzz/regressions/<target>/.
set -euo pipefail
ROOT="${KELVRA_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
BUILD_ROOT="${KELVRA_BUILD_ROOT:-$ROOT/build}"
# The Python tests' shared package (kelvra_testing) is found through PYTHONPATH.
export PYTHONPATH="$ROOT/tests/support${PYTHONPATH:+:$PYTHONPATH}"
TREE="$BUILD_ROOT/fuzz"
TARGETS=(fuzz_index fuzz_merge fuzz_deletelist fuzz_zip fuzz_blocks fuzz_profile fuzz_delta)

seconds=60
only=""
mode=explore
while [ $# -gt 0 ]; do
    case "$1" in
        --replay) mode=replay ;;
        --build) mode=build ;;
        --target) only="$2"; shift ;;
        -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *[!0-9]*) echo "fuzz: unknown argument '$1'" >&2; exit 2 ;;
        *) seconds="$1" ;;
    esac
    shift
done
[ -n "$only" ] && TARGETS=("$only")

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed (./dev deps installs it)" >&2
    exit 77
fi

if [ ! -f "$TREE/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$TREE" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKELVRA_FUZZ=ON >/dev/null
fi
cmake --build "$TREE" -j "${JOBS:-$(nproc)}" --target "${TARGETS[@]}" >"$TREE/build.log" 2>&1 || {
    tail -40 "$TREE/build.log" >&2
    echo "fuzz: build failed (log: $TREE/build.log)" >&2
    exit 1
}
[ "$mode" = build ] && exit 0

# Made afresh, so that no input of an older generator lingers.
rm -rf "$TREE/seeds"
python3 "$ROOT/fuzz/make_corpus.py" "$TREE/seeds"
# The targets write their files into a scratch folder; in memory when we may,
# since the merge and the INI writer flush every file they replace.
scratch="$TREE/scratch"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch="$(mktemp -d /dev/shm/kelvra-fuzz.XXXXXX)"; fi
mkdir -p "$TREE/artifacts" "$TREE/logs" "$scratch"
trap 'rm -rf "$scratch"' EXIT
export KELVRA_FUZZ_SCRATCH="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=0
rows=()
for t in "${TARGETS[@]}"; do
    corpus="$TREE/corpus/$t"
    kept=("$TREE/seeds/$t")
    [ -d "$ROOT/fuzz/regressions/$t" ] && kept+=("$ROOT/fuzz/regressions/$t")
    if [ "$mode" = replay ]; then
        # An empty scratch corpus first: libFuzzer writes new inputs only into
        # the first folder, and the kept ones stay as they are.
        corpus="$TREE/replay/$t"
        rm -rf "$corpus"
        run=(-runs=0)
    else
        run=(-max_total_time="$seconds" -max_len=65536 -dict="$ROOT/fuzz/kelvra.dict")
    fi
    mkdir -p "$corpus"
    log="$TREE/logs/$t.log"
    before=$(ls "$TREE/artifacts" | grep -c "^$t-" || true)
    set +e
    (cd "$scratch" && "$TREE/bin/$t" "${run[@]}" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$TREE/artifacts/$t-" "$corpus" "${kept[@]}") >"$log" 2>&1
    rc=$?
    set -e
    after=$(ls "$TREE/artifacts" | grep -c "^$t-" || true)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    units=$(ls "$corpus" | wc -l)
    status="ok"
    if [ "$rc" -ne 0 ] || [ "$after" -gt "$before" ]; then
        status="FAILED (exit $rc, see $log)"
        failed=1
    fi
    rows+=("$(printf '%-16s %10s %8s %6s %7s %7s  %s' "$t" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$units" "$status")")
done

printf '%-16s %10s %8s %6s %7s %7s  %s\n' target execs exec/s cov ft corpus status
printf '%s\n' "${rows[@]}"
if [ "$failed" -ne 0 ]; then
    echo "fuzz: findings above; inputs in $TREE/artifacts/, stacks in $TREE/logs/" >&2
    exit 1
fi
