#!/usr/bin/env bash
# Measures checks side by side under the open-file limit: the job count
# fits what the limit leaves once the caller's descriptors are counted, and
# no check fails for a shortage of descriptors.
#
# 1. 300 URL checks against a loopback server, `ulimit -n 256`,
#    QLANE_CHECK_JOBS=1024: every check passes (target 0 failed).
# 2. 800 descriptors left open by the caller, `ulimit -n 1024`, 200 checks
#    that sleep 0.5 s, QLANE_CHECK_JOBS=1024: every check passes.
# 3. `ulimit -n 64`, 8 checks that sleep 0.5 s, QLANE_CHECK_JOBS=8: all
#    side by side, under 1 s wall (the floor is 0.5 s).
#
# Usage: bench/descriptors.sh   (QLANE=path/to/qlane, default build/qlane)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
qlane=$(qlane_binary)
qlane=$(realpath "$qlane")

tree=$(mktemp -d)
health_server_pid=""
cleanup() {
  [[ -n $health_server_pid ]] && kill "$health_server_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT

# A server that answers every GET at once, keeping connections alive.
start_health_server "$tree"
port=$health_server_port

# One installation per scenario: NAME, URL checks, checks that sleep
# SECONDS.
make_tree() {
  local name=$1 urls=$2 sleepers=$3 seconds=$4
  mkdir -p "$tree/$name/config/app" "$tree/$name/runners"
  cp "$qlane" "$tree/$name/qlane"
  printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$tree/$name/runners/sh.yml"
  for ((i = 0; i < urls; i++)); do
    mkdir -p "$tree/$name/config/app/u$((1000 + i))"
    printf 'check-url: http://127.0.0.1:%s/ok 200 OK\n' "$port" \
      >"$tree/$name/config/app/u$((1000 + i))/config.yml"
  done
  for ((i = 0; i < sleepers; i++)); do
    mkdir -p "$tree/$name/config/app/s$((1000 + i))"
    printf 'sleep %s\n' "$seconds" >"$tree/$name/config/app/s$((1000 + i))/check.sh"
  done
}

# Runs a tree's checks with the limit LIMIT, INHERITED descriptors left
# open by the caller and JOBS; prints "WALL FAILED STATUS JOBSLINE".
measure() {
  local name=$1 limit=$2 inherited=$3 jobs=$4
  local start end status
  start=${EPOCHREALTIME/[.,]/}
  status=0
  (
    cd "$tree/$name"
    ulimit -n "$limit"
    for ((fd = 10; fd < 10 + inherited; fd++)); do eval "exec $fd</dev/null"; done
    QLANE_CHECK_JOBS=$jobs exec ./qlane --verbose app check
  ) >"$tree/$name.out" 2>&1 </dev/null || status=$?
  end=${EPOCHREALTIME/[.,]/}
  local failed jobs_line
  failed=$(grep -c '✗' "$tree/$name.out" || true)
  jobs_line=$(grep -m1 '^JOBS' "$tree/$name.out" || echo "JOBS as asked")
  printf '%s %s %s %s\n' "$(microseconds_as_seconds $((end - start)))" "$failed" "$status" \
    "$jobs_line"
}

make_tree urls 300 0 0
read -r wall failed status jobs_line < <(measure urls 256 0 1024)
printf '300 URL checks, ulimit -n 256, 1024 jobs: %s failed (target 0), status %s, %ss wall; %s\n' \
  "$failed" "$status" "$wall" "$jobs_line"

make_tree inherited 0 200 0.5
read -r wall failed status jobs_line < <(measure inherited 1024 800 1024)
printf '800 inherited, ulimit -n 1024, 200 checks, 1024 jobs: %s failed (target 0), status %s, %ss wall; %s\n' \
  "$failed" "$status" "$wall" "$jobs_line"

make_tree small 0 8 0.5
read -r wall failed status jobs_line < <(measure small 64 0 8)
report "ulimit -n 64, 8 checks of 0.5 s, 8 jobs ($failed failed, status $status; $jobs_line)" \
  "$wall" 0.5 "2.0 (under 1 s)"
