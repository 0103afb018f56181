#!/usr/bin/env bash
# Measures whether verdicts and time limits hold when the tool is kept waiting
# by something outside it.
#
#  1. A slow reader of the report. Module a prints 2 MB; module b has a limit
#     of 2 s and its check sleeps 1 s. Read through `(sleep 4; cat)`, b must
#     pass and the run end 0, one at a time and with QLANE_CHECK_JOBS=2.
#  2. Its mirror: a check limited to 1 s whose script sleeps 1.8 s, behind a
#     reader that waits 3 s, must fail with its time limit, one at a time and
#     with QLANE_CHECK_JOBS=64.
#  3. The tool as the first process of a new PID namespace (a container's
#     entry point), a 1 s limit on `sleep 30 & wait`: the orphaned sleep is
#     reaped with its group, so the run ends well before 2 s. Needs root and
#     unshare; left out otherwise.
#
# Usage: bench/under-load.sh   (QLANE=path/to/qlane, default build/qlane)
# Targets: rows 1 and 2 as stated, whatever the job count; row 3 under 2 s.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
binary=$(qlane_binary)

tree="$(mktemp -d "${TMPDIR:-/tmp}/qlane-under-load-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
cp "$binary" "$tree/qlane"
mkdir -p "$tree/runners" "$tree/config/reader/a" "$tree/config/reader/b" \
  "$tree/config/mirror/late" "$tree/config/first/orphan"
printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$tree/runners/shell.yml"
printf 'head -c 2000000 /dev/zero | tr "\\0" x\necho\n' >"$tree/config/reader/a/check.sh"
printf 'timeout: 2s\n' >"$tree/config/reader/b/config.yml"
printf 'sleep 1; echo done\n' >"$tree/config/reader/b/check.sh"
printf 'timeout: 1s\n' >"$tree/config/mirror/late/config.yml"
printf 'sleep 1.8; exit 0\n' >"$tree/config/mirror/late/check.sh"
printf 'timeout: 1s\n' >"$tree/config/first/orphan/config.yml"
printf 'sleep 30 &\nwait\n' >"$tree/config/first/orphan/start.sh"

failed=0

# Runs "qlane APP check" with QLANE_CHECK_JOBS=$2 (empty: unset) behind a
# reader that waits $3 seconds; prints the line of module $4 and the status.
behind_reader() {
  local app=$1 jobs=$2 wait=$3 module=$4 report status
  report=$(cd "$tree" && if [[ -n $jobs ]]; then export QLANE_CHECK_JOBS=$jobs; fi &&
    { ./qlane "$app" check 2>&1; echo "status $?"; } | (sleep "$wait"; cat))
  # After a failure the colour's reset stands before the status line.
  status=$(tail -n 1 <<<"$report" | sed 's/.*status //')
  printf '%s, status %s' "$(grep -a -m1 "[✓✗] $module check" <<<"$report" | tr -d '\033' |
    sed 's/\[[0-9;]*m//g')" "$status"
}

for jobs in "" 2; do
  got=$(behind_reader reader "$jobs" 4 b)
  echo "slow reader, jobs ${jobs:-unset}: $got (target: ✓ b check, status 0)"
  [[ $got == "└─ ✓ b check, status 0" ]] || failed=1
done
for jobs in "" 64; do
  got=$(behind_reader mirror "$jobs" 3 late)
  echo "mirror, jobs ${jobs:-unset}: $got (target: ✗ late check: time limit exceeded (1s), status 1)"
  [[ $got == "└─ ✗ late check: time limit exceeded (1s), status 1" ]] || failed=1
done

if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null; then
  start=$(date +%s.%N)
  (cd "$tree" && unshare --pid --fork ./qlane first start >/dev/null 2>&1) || true
  end=$(date +%s.%N)
  elapsed=$(printf '%.2f' "$(echo "$end - $start" | bc)")
  echo "first process, 1 s limit on sleep 30 & wait: ${elapsed}s (target under 2 s)"
  (($(echo "$elapsed < 2" | bc))) || failed=1
else
  echo "first process: left out (needs root and unshare)"
fi
exit "$failed"
