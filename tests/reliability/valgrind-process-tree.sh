#!/usr/bin/env bash
# Memcheck over a test's whole process tree, for `ctest -T memcheck`
# (./run test names it as the memory checker):
#   valgrind-process-tree.sh --log-file=LOG [VALGRIND OPTIONS...] COMMAND...
#
# ctest gives each test one log, LOG, and reads the errors it holds. With
# --trace-children=yes memcheck follows the programs a test starts, and
# processes writing to one file would overwrite each other's reports, so each
# process writes its own, LOG.pid-<pid>. When the test has ended they are
# joined into LOG, the test process's own first, and the test fails when any
# of them reports an error: also a child whose exit status the test does not
# read, or expects to say failure, or that the test killed (memcheck reports
# on SIGTERM; a SIGKILL leaves no report).
set -uo pipefail

if [[ $# -lt 2 || $1 != --log-file=* ]]; then
  echo "usage: $0 --log-file=LOG [VALGRIND OPTIONS...] COMMAND..." >&2
  exit 2
fi
log=${1#--log-file=}
shift
rm -f "$log" "$log".pid-*

valgrind --log-file="$log.pid-%p" "$@"
status=$?

# The test process is this script's child; the other reports are its children's.
reports=()
for report in "$log".pid-*; do
  [ -s "$report" ] || continue
  if grep -q "^==[0-9]*== Parent PID: $$\$" "$report"; then
    reports=("$report" "${reports[@]}")
  else
    reports+=("$report")
  fi
done
[ ${#reports[@]} -eq 0 ] || cat "${reports[@]}" >"$log"

for report in "${reports[@]}"; do
  grep -q "^==[0-9]*== ERROR SUMMARY: [1-9]" "$report" || continue
  echo "memcheck found errors in $(sed -n 's/^==[0-9]*== Command: //p' "$report" | head -n 1):" >&2
  cat "$report" >&2
  [ "$status" -ne 0 ] || status=1
done
rm -f "$log".pid-*
exit "$status"
