#!/usr/bin/env bash
# Set-up, build, and run every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)"

# The Debian package, made and checked as a user would get it.
"$here/scripts/package.sh"

# Every test again, in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer: any report fails the run.
"$here/scripts/build.sh" "$here/build-asan" -DQUITAREL_SANITIZE=ON
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir "$here/build-asan" --output-on-failure -j"$(nproc)"

# The fuzz target for the date rule and the statement translation, for a
# minute. New inputs it finds go to build-fuzz/corpus; a crash fails the run
# and leaves the input that caused it in build-fuzz/.
cmake -S "$here/fuzz" -B "$here/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$here/build-fuzz" -j"$(nproc)"
mkdir -p "$here/build-fuzz/corpus"
if ! "$here/build-fuzz/fuzz_dates" -max_total_time=60 -timeout=10 -print_final_stats=1 \
        -dict="$here/fuzz/statement.dict" -artifact_prefix="$here/build-fuzz/" \
        "$here/build-fuzz/corpus" "$here/fuzz/corpus" >"$here/build-fuzz/fuzz.log" 2>&1; then
    tail -n 60 "$here/build-fuzz/fuzz.log"
    echo "The fuzz target failed; the input is in $here/build-fuzz/ (see the log above)." >&2
    exit 1
fi
grep -E '^Done|stat::number_of_executed_units' "$here/build-fuzz/fuzz.log" || true
