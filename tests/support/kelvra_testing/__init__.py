"""What the Python tests, harnesses and benchmarks share: the data archive's
codec, the sample game, Version.ini, game-folder comparisons and running the
updater. Found through PYTHONPATH (tests/support), which CTest and ./dev set."""
