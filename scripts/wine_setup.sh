# The one Wine set-up of ./dev and the scripts (sourced, not a command). The
# prefix's settings are kelvra_testing.wine_prefix's (tests/support), which the
# Python tests use too; this adds what only the shell side does: the lanes of
# `./dev test`.
#   kelvra_wine_settings PREFIX   Wine's variables for programs on PREFIX
#   kelvra_wine_prefix PREFIX     the same, with PREFIX made and set up when it is not
#   kelvra_start_lane ID PREFIX   a lane: a virtual display and PREFIX's server
#                                 kept up; described in $KELVRA_WINE_LANES/ID
#   kelvra_wait_lanes             until every lane started is ready
#   kelvra_lane_spec FILE ID...   a CTest resource spec offering these lanes
#   kelvra_stop_lanes             ends the servers and displays of the lanes
# Needs PYTHONPATH to hold tests/support (./dev sets it).

kelvra_wine_settings() {
    export WINEPREFIX="$1"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
}

kelvra_wine_prefix() {
    kelvra_wine_settings "$1"
    mkdir -p "$(dirname "$1")"
    python3 -m kelvra_testing.wine_prefix prepare "$1"
}

# Wine lanes for the tests: each a virtual display and a Wine prefix whose
# server stays up for the whole run, so that each Windows program starts in
# about 0.2 s instead of 1.5 s. Wine's own background programs (services, the
# desktop) start with the first program and live as long as the server:
# started here, detached from every test's output, or a test's reader would
# wait for them to close it. A lane is a file $KELVRA_WINE_LANES/ID with the
# lines prefix=PATH and display=:N, which tests/support/on_wine_lane reads.
KELVRA_LANE_DISPLAYS=()
KELVRA_LANE_PREFIXES=()
KELVRA_LANE_BOOTS=()

kelvra_start_lane() {
    local id="$1" prefix="$2" number display
    : "${KELVRA_WINE_LANES:?names the folder of the lanes}"
    mkdir -p "$KELVRA_WINE_LANES" "$(dirname "$prefix")"
    number="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
    KELVRA_LANE_DISPLAYS+=("$!")
    for _ in $(seq 200); do [ -s "$number" ] && break; sleep 0.05; done
    [ -s "$number" ] || { echo "wine_setup: Xvfb did not start" >&2; rm -f "$number"; return 1; }
    display=":$(head -n1 "$number")"
    rm -f "$number"
    KELVRA_LANE_PREFIXES+=("$prefix")
    # A new prefix is made first, with a server of its own that ends with it;
    # that takes a while, so lanes are made side by side. The lane's file
    # appears once its server is up.
    (export DISPLAY="$display"
     kelvra_wine_prefix "$prefix"
     wineserver -p
     wine cmd /c exit </dev/null >/dev/null 2>&1
     printf 'prefix=%s\ndisplay=%s\n' "$prefix" "$display" >"$KELVRA_WINE_LANES/$id.part"
     mv "$KELVRA_WINE_LANES/$id.part" "$KELVRA_WINE_LANES/$id") &
    KELVRA_LANE_BOOTS+=("$!")
}

kelvra_wait_lanes() {
    local pid failed=0
    for pid in "${KELVRA_LANE_BOOTS[@]}"; do wait "$pid" || failed=1; done
    KELVRA_LANE_BOOTS=()
    return "$failed"
}

kelvra_lane_spec() {
    local file="$1" id sep=""
    shift
    {
        printf '{"version": {"major": 1, "minor": 0},\n "local": [{"wine_lane": ['
        for id in "$@"; do printf '%s{"id": "%s", "slots": 1}' "$sep" "$id"; sep=", "; done
        printf ']}]}\n'
    } >"$file"
}

kelvra_stop_lanes() {
    local prefix pid
    for prefix in "${KELVRA_LANE_PREFIXES[@]}"; do WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; done
    for pid in "${KELVRA_LANE_DISPLAYS[@]}"; do kill "$pid" 2>/dev/null || true; done
    KELVRA_LANE_PREFIXES=()
    KELVRA_LANE_DISPLAYS=()
    KELVRA_LANE_BOOTS=()
}
