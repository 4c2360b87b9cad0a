#!/usr/bin/env bash
# ./run's tally of a ctest log: skipped tests are counted apart, not as passed.
set -euo pipefail
# shellcheck source=/dev/null
source "$1"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat > "$log" <<'LOG'
270/271 Test #17: VolumeResizeFailure.SizesBeyondWhatTheProcessCanHold ...   Passed    0.00 sec
271/271 Test #18: Something.SkippedHere ...***Skipped   0.00 sec

100% tests passed, 0 tests failed out of 271

Total Test time (real) =   2.03 sec

The following tests did not run:
	 18 - Something.SkippedHere (Skipped)
	 19 - Something.SkippedToo (Skipped)
LOG
count_results "$log"
count_results "$log"
if [ "$PASSED $SKIPPED" != "538 4" ]; then
  echo "expected 538 passed and 4 skipped, counted $PASSED passed and $SKIPPED skipped" >&2
  exit 1
fi
