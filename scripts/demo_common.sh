# Shared by demo.sh and demo-windows.sh (sourced, not run): the step banner
# and the sample game with its nine packages.

# The Python tests' shared package (kelvra_testing) is found through PYTHONPATH.
export PYTHONPATH="$ROOT/tests/support${PYTHONPATH:+:$PYTHONPATH}"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# make_sample PACK SAMPLE FILES KEEP: the sample game at version 1 with FILES
# archive entries and nine packages, made with kelvra-pack; with KEEP=1 a
# sample that an earlier demo made is used again.
make_sample() {
    local pack="$1" sample="$2" files="$3" keep="$4"
    if [ "$keep" = 1 ] && [ -f "$sample/manifest.json" ]; then
        step "Reusing the sample in $sample"
    else
        step "Making a sample game (version 1, $files archive entries) and nine packages"
        rm -rf "$sample"
        python3 -m kelvra_testing.sample_game make --pack "$pack" --out "$sample" --files "$files"
    fi
}
