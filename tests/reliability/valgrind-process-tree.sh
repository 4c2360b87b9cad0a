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
# on SIGTERM, the leaks of such a process aside; a SIGKILL leaves no report).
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

# What memcheck reports besides leaks: invalid accesses and frees, and
# decisions or system calls on uninitialised values.
access_errors='^==[0-9]*== (Invalid (read|write|free)|Mismatched free|Conditional jump|Use of uninitialised|Syscall param|Source and destination overlap|Argument .* of function)'

# A process that died of a signal (the program ends itself by the signal it
# was sent, after its cleanup) never frees what it still holds: its leak
# records say nothing, its other errors count as in any process.
has_errors() {
  if died_of_a_signal "$1"; then
    grep -Eq "$access_errors" "$1"
  else
    grep -q "^==[0-9]*== ERROR SUMMARY: [1-9]" "$1"
  fi
}

died_of_a_signal() { grep -q "^==[0-9]*== Process terminating with default action of signal" "$1"; }

# The report as ctest reads it: without the leak records of a process that
# died of a signal, which ctest would count as defects.
report_for_ctest() {
  if died_of_a_signal "$1"; then
    awk '/== [0-9,]+ bytes in [0-9,]+ blocks are .* lost in loss record/ {skip = 1}
         skip && /^==[0-9]+== $/ {skip = 0; next}
         !skip' "$1"
  else
    cat "$1"
  fi
}

if [ ${#reports[@]} -gt 0 ]; then
  for report in "${reports[@]}"; do report_for_ctest "$report"; done >"$log"
fi

for report in "${reports[@]}"; do
  has_errors "$report" || continue
  echo "memcheck found errors in $(sed -n 's/^==[0-9]*== Command: //p' "$report" | head -n 1):" >&2
  cat "$report" >&2
  [ "$status" -ne 0 ] || status=1
done
rm -f "$log".pid-*
exit "$status"
