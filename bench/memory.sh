#!/usr/bin/env bash
# Measures qlane's peak memory when modules write large outputs: 20 modules
# each writing 5 MiB, against one such module alone. Each output is written
# as soon as its action ends and then let go, so the peak should stay near
# that of a single module. Also checks that the report carries every output
# byte unchanged.
#
# Then the result record: one module writing 50 MB of random bytes, and one
# writing 50 MB of 0x01 bytes (each escaped as six characters in JSON), run
# with and without QLANE_RESULT_FILE. The record is written to its file in
# pieces, so it should cost the output it keeps and a small buffer; the
# record's base64 must give the output back byte for byte. Its text is
# escaped at about the disk's speed, so the run with a record should take
# little longer than the run without.
#
# Then outputs beyond the memory the run keeps for them: one check printing
# 1 GB, and ten checks printing 100 MB each behind a first check that takes
# 2 s, with QLANE_CHECK_JOBS=10 (the nine wait, finished, for the first to be
# reported). What does not fit goes to an unnamed temporary file and is read
# back in order, so the peak stays far below the outputs; the report must
# hold every line.
#
# Usage: bench/memory.sh   (QLANE=path/to/qlane, default build/qlane;
#                           MODULES=N, default 20; MIB=N per module, default 5;
#                           RECORD_MB=N, default 50; LARGE_MB=N, default 1000)
# Targets: peak of all modules below 2 times the peak of one; peak with a
# record below 1.2 times the output's size; the run with a record within 4
# times the time of the run without; each large run at most 64 MB.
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

# The record of one module's large output: peak memory with and without it.
record_mb=${RECORD_MB:-50}
record_bytes=$((record_mb * 1000 * 1000))
head -c "$record_bytes" /dev/urandom >"$tree/random"
head -c "$record_bytes" /dev/zero | tr '\0' '\1' >"$tree/control"
record_ok=yes
for kind in random control; do
  mkdir -p "$tree/config/$kind/m01"
  printf 'cat %s\n' "$tree/$kind" >"$tree/config/$kind/m01/start.sh"
  start=$EPOCHREALTIME
  plain=$(peak_of "$kind")
  middle=$EPOCHREALTIME
  recorded=$( (cd "$tree" && QLANE_RESULT_FILE="$tree/record.json" /usr/bin/time -f %M \
    -o "$tree/peak" ./qlane "$kind" start >/dev/null) && tail -n 1 "$tree/peak")
  end=$EPOCHREALTIME
  if ! python3 - "$tree/record.json" "$tree/$kind" <<'CHECK'; then record_ok=no; fi
import base64, json, sys
record = json.load(open(sys.argv[1]))
output = open(sys.argv[2], "rb").read()
sys.exit(base64.b64decode(record["targets"][0]["outputBase64"]) != output)
CHECK
  awk -v kind="$kind" -v plain="$plain" -v recorded="$recorded" -v bytes="$record_bytes" 'BEGIN {
    printf "record of %d MB of %s bytes: peak %.1f MB without, %.1f MB with a record, " \
      "factor %.2f of the output (target 1.2)\n",
      bytes / 1e6, kind, plain * 1024 / 1e6, recorded * 1024 / 1e6, recorded * 1024 / bytes }'
  awk -v kind="$kind" -v plain="$(echo "$middle - $start" | bc)" \
    -v recorded="$(echo "$end - $middle" | bc)" 'BEGIN {
    printf "record of %s bytes: %.2fs without, %.2fs with a record, time ratio %.2f " \
      "(target 4)\n", kind, plain, recorded, recorded / plain }'
  rm -f "$tree/record.json"
done
echo "record's base64 gives the output back: $record_ok"
[[ $record_ok == yes ]]

# Outputs larger than memory should hold: lines of 99 characters and a line
# feed, written by the check itself.
large_mb=${LARGE_MB:-1000}
write_lines() { # MB
  printf 'yes %s | head -c %d\n' "$(printf '%099d' 0 | tr 0 y)" $(($1 * 1000 * 1000))
}
mkdir -p "$tree/config/huge/m01" "$tree/config/wide/m00"
write_lines "$large_mb" >"$tree/config/huge/m01/check.sh"
printf 'sleep 2\n' >"$tree/config/wide/m00/check.sh"
for ((i = 1; i <= 10; i++)); do
  mkdir -p "$tree/config/wide/m$(printf %02d "$i")"
  write_lines $((large_mb / 10)) >"$tree/config/wide/m$(printf %02d "$i")/check.sh"
done
large_ok=yes
for app in huge wide; do
  (cd "$tree" && QLANE_CHECK_JOBS=10 /usr/bin/time -f %M -o "$tree/peak" ./qlane "$app" check |
    grep -c 'yyyyyyyyyy$' >"$tree/lines") || true
  lines=$(cat "$tree/lines")
  awk -v app="$app" -v peak="$(tail -n 1 "$tree/peak")" -v mb="$large_mb" -v lines="$lines" 'BEGIN {
    printf "%s: %d MB of output in all, peak %.1f MB (target 64), %d output lines reported\n",
      app == "huge" ? "one check printing" : "ten checks behind a slow one printing",
      mb, peak * 1024 / 1e6, lines }'
  [[ $lines == $((large_mb * 1000 * 1000 / 100)) ]] || large_ok=no
  (($(tail -n 1 "$tree/peak") <= 64000000 / 1024)) || large_ok=no
done
echo "large outputs reported whole within 64 MB: $large_ok"
[[ $large_ok == yes ]]
