#!/usr/bin/env bash
# ./run's tally of ./run test: each stage's results counted from its log
# (skipped tests apart from passed ones, pytest's errors with the failures),
# and every stage run and the tally printed last however the stages end.
set -euo pipefail
# shellcheck source=/dev/null
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}

# ctest_log FAILED TOTAL SKIPPED: what ctest prints at the end of a run of
# TOTAL tests of which FAILED failed and SKIPPED were skipped.
ctest_log() {
  echo "270/271 Test #17: VolumeResizeFailure.SizesBeyondWhatTheProcessCanHold ...   Passed    0.00 sec"
  echo
  echo "$(((($2 - $1) * 100) / $2))% tests passed, $1 tests failed out of $2"
  echo
  echo "Total Test time (real) =   2.03 sec"
  if [ "$3" -gt 0 ]; then
    echo
    echo "The following tests did not run:"
    for i in $(seq "$3"); do printf '\t %d - Something.Skipped%d (Skipped)\n' "$((100 + i))" "$i"; done
  fi
  if [ "$1" -gt 0 ]; then
    echo
    echo "The following tests FAILED:"
    for i in $(seq "$1"); do printf '\t %d - Something.Failed%d (Failed)\n' "$((200 + i))" "$i"; done
    echo "Errors while running CTest"
  fi
}

# ---- counting one log ----

ctest_log 0 271 2 >"$work/passed.log"
ctest_log 3 271 1 >"$work/failed.log"
{
  ctest_log 1 5 0
  echo "-- Processing memory checking output:"
  echo "1/1 MemCheck: #241: HostDemo.PrintsWhatItWrote .......   Defects: 85"
} >"$work/memcheck.log"
printf 'Test project /x/build\nNo tests were found!!!\n' >"$work/no-tests.log"
cat >"$work/pytest-passed.log" <<'LOG'
tests/python/test_console.py ..s..........                                  [100%]
=========================== short test summary info ============================
SKIPPED [1] tests/python/test_console.py:40: 2 passed is not the summary
======================== 12 passed, 1 skipped in 3.40s =========================
LOG
cat >"$work/pytest-failed.log" <<'LOG'
tests/python/test_volumes.py F.E.s                                           [100%]
===== 2 failed, 10 passed, 1 skipped, 1 error in 75.10s (0:01:15) =====
LOG
cat >"$work/pytest-all-failed.log" <<'LOG'
================================ 5 failed in 1.00s =============================
LOG
cat >"$work/pytest-collection-errors.log" <<'LOG'
!!!!!!!!!!!!!!!!!!! Interrupted: 2 errors during collection !!!!!!!!!!!!!!!!!!!!
============================== 2 errors in 0.30s ===============================
LOG

# log | counter | expected "passed failed skipped"
counting_cases=(
  "passed.log|count_results|269 0 2"
  "failed.log|count_results|267 3 1"
  "memcheck.log|count_results|4 1 0"
  "no-tests.log|count_results|0 0 0"
  "pytest-passed.log|count_pytest_results|12 0 1"
  "pytest-failed.log|count_pytest_results|10 3 1"
  "pytest-all-failed.log|count_pytest_results|0 5 0"
  "pytest-collection-errors.log|count_pytest_results|0 2 0"
)
for row in "${counting_cases[@]}"; do
  IFS='|' read -r log counter expected <<<"$row"
  PASSED=0 FAILED=0 SKIPPED=0
  "$counter" "$work/$log"
  [ "$PASSED $FAILED $SKIPPED" = "$expected" ] ||
    fail "$log: expected $expected (passed failed skipped), counted $PASSED $FAILED $SKIPPED"
done
PASSED=0 FAILED=0 SKIPPED=0
count_results "$work/passed.log"
count_results "$work/failed.log"
[ "$PASSED $FAILED $SKIPPED" = "536 3 3" ] || fail "two logs add up to $PASSED $FAILED $SKIPPED, not 536 3 3"

# ---- every stage, and the closing lines ----

# Stand-ins for the programs the stages run, told by the case what to give:
# CTEST_<stage> "FAILED TOTAL SKIPPED" or "none" (ctest finds no tests),
# PYTEST_SUMMARY, SANITIZER_BUILD=fails, FUZZ=finds.
mkdir -p "$work/bin" "$work/tree/build" "$work/tree/build-asan" "$work/tree/build-fuzz/fuzz"
cat >"$work/bin/ctest" <<'SH'
#!/usr/bin/env bash
case "$(basename "$PWD") $*" in
  build-asan*) results=$CTEST_sanitizers ;;
  *memcheck*) results=$CTEST_memcheck ;;
  *) results=$CTEST_tests ;;
esac
[ "$results" != none ] || { echo "No tests were found!!!"; exit 8; }
read -r failed total skipped <<<"$results"
ctest_log "$failed" "$total" "$skipped"
[ "$failed" -eq 0 ] || exit 8
SH
cat >"$work/bin/cmake" <<'SH'
#!/usr/bin/env bash
[[ "$* $SANITIZER_BUILD" != *build-asan*fails ]]
SH
cat >"$work/bin/python" <<'SH'
#!/usr/bin/env bash
echo "$PYTEST_SUMMARY"
[[ "$PYTEST_SUMMARY" != *failed* && "$PYTEST_SUMMARY" != *error* ]]
SH
cat >"$work/tree/build-fuzz/fuzz/fuzz_header" <<'SH'
#!/usr/bin/env bash
[ "$FUZZ" != finds ]
SH
chmod +x "$work/bin/"* "$work/tree/build-fuzz/fuzz/fuzz_header"
export -f ctest_log
export PATH="$work/bin:$PATH"
# shellcheck disable=SC2034 # pytest_stage runs it
PYTHON=$work/bin/python

pytest_passed="======== 12 passed, 1 skipped in 3.40s ========"
# case | its settings | expected closing lines | expected status
stage_cases=(
  "every stage passes||== every stage passed; the fuzz targets found nothing ==;tests: 819 passed, 0 failed, 7 skipped|0"
  "the first stage fails, the others still run|CTEST_tests=5 271 0|== failed: the tests ==;tests: 816 passed, 5 failed, 5 skipped|1"
  "tests fail under memcheck and the sanitizers|CTEST_memcheck=2 271 2;CTEST_sanitizers=1 271 2|== failed: memcheck, the sanitizers ==;tests: 816 passed, 3 failed, 7 skipped|1"
  "pytest fails and errs|PYTEST_SUMMARY=== 1 failed, 10 passed, 1 skipped, 1 error in 3.40s ==|== failed: pytest, the hostile files under memcheck ==;tests: 817 passed, 2 failed, 7 skipped|1"
  "ctest finds no tests|CTEST_sanitizers=none|== failed: the sanitizers ==;tests: 550 passed, 0 failed, 5 skipped|1"
  "the sanitizer build fails|SANITIZER_BUILD=fails|== failed: the sanitizers ==;tests: 550 passed, 0 failed, 5 skipped|1"
  "a fuzz target finds something|FUZZ=finds|== failed: fuzzing ==;tests: 819 passed, 0 failed, 7 skipped|1"
)
for row in "${stage_cases[@]}"; do
  IFS='|' read -r title settings expected expected_status <<<"$row"
  # The stages as ./run runs them, with errexit on: a failing stage must not end the run.
  set +e
  out=$(
    export CTEST_tests="0 271 2" CTEST_memcheck="0 271 2" CTEST_sanitizers="0 271 2" \
      PYTEST_SUMMARY="$pytest_passed" SANITIZER_BUILD=builds FUZZ=nothing
    IFS=';' read -r -a assignments <<<"$settings"
    for assignment in "${assignments[@]}"; do export "${assignment?}"; done
    PASSED=0 FAILED=0 SKIPPED=0
    cd "$work/tree"
    set -e
    test_stages 2>&1
  )
  status=$?
  set -e
  closing=$(tail -n 2 <<<"$out" | paste -sd ';')
  [ "$closing" = "$expected" ] || fail "$title: closed with '$closing', expected '$expected'"
  [ "$status" = "$expected_status" ] || fail "$title: ended with $status, expected $expected_status"
done

[ "$failures" -eq 0 ]
