#!/usr/bin/env bash
# Measures qlane's peak memory when modules write large outputs: 20 modules
# each writing 5 MiB, against one such module alone. Each output is written
# as soon as its action ends and then let go, so the peak should stay near
# that of a single module. Also checks that the report carries every output
# byte unchanged.
#
# Usage: bench/memory.sh   (QLANE=path/to/qlane, default build/qlane;
#                           MODULES=N, default 20; MIB=N per module, default 5)
# Target: peak of all modules below 2 times the peak of one.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
modules=${MODULES:-20}
mib=${MIB:-5}
binary=$(qlane_binary)
if [[ ! -x /usr/bin/time ]]; then
  echo "bench/memory.sh: GNU time is not installed (scripts/install-deps)" >&2
  exit 1
fi

tree="$(mktemp -d "${TMPDIR:-/tmp}/qlane-memory-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
cp "$binary" "$tree/qlane"
mkdir -p "$tree/runners"
printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$tree/runners/shell.yml"

# One output: lines of 63 characters and a line feed, $mib MiB in all.
awk -v bytes=$((mib << 20)) 'BEGIN {
  line = sprintf("%063d", 0); gsub(/0/, "x", line)
  for (n = 0; n + 64 <= bytes; n += 64) printf "%s\n", line
}' >"$tree/output"
for ((i = 1; i <= modules; i++)); do
  module=$(printf 'm%02d' "$i")
  mkdir -p "$tree/config/many/$module"
  printf 'cat %s\n' "$tree/output" >"$tree/config/many/$module/start.sh"
done
mkdir -p "$tree/config/one/m01"
cp "$tree/config/many/m01/start.sh" "$tree/config/one/m01/"

# Peak resident memory in KiB of "qlane APP start", its report in $tree/report.
peak_of() {
  (cd "$tree" && /usr/bin/time -f %M -o "$tree/peak" ./qlane "$1" start >"$tree/report")
  tail -n 1 "$tree/peak"
}

# The report of the many modules as it must read: each output line under
# its module's lines, behind the tree's continuation prefix.
expected_report() {
  local i module branch continuation
  printf '▸ many\n'
  for ((i = 1; i <= modules; i++)); do
    module=$(printf 'm%02d' "$i")
    if ((i == modules)); then branch='└─ ' continuation='   '; else branch='├─ ' continuation='│  '; fi
    printf '%s⏳ %s start\n%s✓ %s start\n' "$branch" "$module" "$branch" "$module"
    sed "s/^/$continuation  /" "$tree/output"
  done
  printf 'Done: %d action(s) succeeded\n' "$modules"
}

one=$(peak_of one)
many=$(peak_of many)
if cmp -s "$tree/report" <(expected_report); then
  bytes="unchanged"
else
  bytes="CHANGED"
fi
ratio=$(echo "scale=2; $many / $one" | bc)
awk -v one="$one" -v many="$many" -v n="$modules" -v mib="$mib" 'BEGIN {
  printf "peak memory: one module %.1f MiB, %d modules %.1f MiB (%d MiB output each)\n",
    one / 1024, n, many / 1024, mib }'
echo "$modules modules against one: ratio $ratio (target 2); output bytes $bytes"
[[ $bytes == unchanged ]]
