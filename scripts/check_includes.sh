#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a folder above its own.
# The order is read from docs/architecture.md (the line that starts with
# "Folder order:"), so the note and the check cannot drift apart.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
order_line=$(grep -m1 '^Folder order:' "$root/docs/architecture.md") || {
  echo "docs/architecture.md has no 'Folder order:' line." >&2
  exit 1
}
read -r -a order <<<"$(sed -e 's/^Folder order://' -e 's/->/ /g' <<<"$order_line")"
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
for folder in "$root"/src/*/; do
  name=$(basename "$folder")
  if [ -z "${rank[$name]+set}" ]; then
    echo "src/$name is not in the folder order of docs/architecture.md."
    status=1
  fi
done
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  target=$(sed -E 's/.*#include "([a-z_0-9]+)\/.*/\1/' <<<"$rest")
  from=$(cut -d/ -f2 <<<"$file")
  [ "$from" = "$target" ] && continue
  [ -z "${rank[$target]+set}" ] && continue
  if ((rank[$target] < rank[$from])); then
    echo "$file:$line includes $target/, which is above $from/."
    status=1
  fi
done < <(cd "$root" && grep -rnE '^#include "[a-z_0-9]+/' src)
if [ "$status" = 0 ]; then echo "Includes point down the folder order."; fi
exit "$status"
