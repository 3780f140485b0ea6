#!/usr/bin/env bash
# Fails when a process of the build tree (the server, a test program, the
# fake agent) still runs, and ends it: every test ends what it started, and
# an agent ends when its input closes. A process that is on its way out gets
# a few seconds. Usage: scripts/check_leftovers.sh [build tree]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="$(cd "${1:-$root/build-test}" 2>/dev/null && pwd -P)" || {
  echo "No build tree at ${1:-$root/build-test}."
  exit 1
}

# The ids of the processes whose program lies in the tree (a program
# rebuilt meanwhile reads "... (deleted)" and counts too), in one pass over
# the process table. Processes of other users and processes gone meanwhile
# cannot be read and count as none.
leftovers() {
  find /proc/[0-9]*/exe -maxdepth 0 -lname "$tree/*" -printf '%h\n' 2>/dev/null | sed 's|^/proc/||'
}

found=($(leftovers))
give_up=$((SECONDS + 5))
while ((${#found[@]} > 0 && SECONDS < give_up)); do
  sleep 0.2
  found=($(leftovers))
done
if ((${#found[@]} == 0)); then
  echo "No process of $tree is left."
  exit 0
fi
echo "Processes of $tree still run after the tests; they are ended now:"
ps -o pid,ppid,etime,args -p "$(IFS=,; echo "${found[*]}")"
for pid in "${found[@]}"; do kill -KILL "$pid" 2>/dev/null; done
exit 1
