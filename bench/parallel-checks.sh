#!/usr/bin/env bash
# Measures checks run side by side (QLANE_CHECK_JOBS).
#
# 1. 100 modules, each a URL check against a loopback server that answers
#    after 1 s: with QLANE_CHECK_JOBS=100 at most 1.3 s wall (the floor is
#    1 s), against about 100 s one at a time.
# 2. 100 modules, each a check script that sleeps 1 s: at most 1.3 s wall
#    with QLANE_CHECK_JOBS=100.
# 3. 100 fast checks (exit 0): QLANE_CHECK_JOBS=8 no slower than 1.
# The CPU time of 1 and 2 with 100 jobs stays within 1.2 times that of one
# at a time: the supervisor never busy-waits.
#
# The runs one at a time take about 100 s each; SKIP_SERIAL=1 leaves them
# out (and with them the CPU comparison).
#
# Usage: bench/parallel-checks.sh   (QLANE=path/to/qlane, default build/qlane;
#                                    RUNS=N rounds for scenario 3, default 9)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
runs=${RUNS:-9}
modules=100
qlane=$(qlane_binary)
qlane=$(realpath "$qlane")

tree=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT

# A server that answers every GET after a second, on as many threads as
# there are requests.
python3 - "$tree/port" <<'PY' &
import http.server, sys, time, os

class Late(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        time.sleep(1)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")
    def log_message(self, *args):
        pass

class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 256

server = Server(("127.0.0.1", 0), Late)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 1 100); do [[ -s $tree/port ]] && break; sleep 0.05; done
port=$(cat "$tree/port")

# One installation per scenario: the binary beside its config folder.
make_tree() {
  local name=$1 kind=$2
  mkdir -p "$tree/$name/config/app" "$tree/$name/runners"
  cp "$qlane" "$tree/$name/qlane"
  printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$tree/$name/runners/sh.yml"
  for ((i = 0; i < modules; i++)); do
    local module=$tree/$name/config/app/m$((1000 + i))
    mkdir -p "$module"
    case $kind in
      url) printf 'check-url: http://127.0.0.1:%s/health 200\n' "$port" >"$module/config.yml" ;;
      sleep) printf 'sleep 1\n' >"$module/check.sh" ;;
      fast) printf 'exit 0\n' >"$module/check.sh" ;;
    esac
  done
}

# Wall and CPU seconds (the tool and its children) of one run: "WALL CPU".
measure() {
  local name=$1 jobs=$2
  python3 - "$tree/$name/qlane" "$jobs" <<'PY'
import os, resource, subprocess, sys, time
env = dict(os.environ, QLANE_CHECK_JOBS=sys.argv[2])
start = time.monotonic()
done = subprocess.run([sys.argv[1], "app", "check"], env=env, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
if done.returncode != 0:
    sys.exit("qlane failed with status %d" % done.returncode)
print("%.3f %.3f" % (wall, usage.ru_utime + usage.ru_stime))
PY
}

# What the machine itself takes to run 100 shells that sleep a second side
# by side: the floor of scenario 2 under the current load.
floor_start=${EPOCHREALTIME/[.,]/}
sleepers=()
for ((i = 0; i < modules; i++)); do
  sh -c 'sleep 1' &
  sleepers+=($!)
done
wait "${sleepers[@]}"
floor_end=${EPOCHREALTIME/[.,]/}
printf 'machine floor: 100 shells sleeping 1 s side by side take %ss\n' \
  "$(microseconds_as_seconds $((floor_end - floor_start)))"

for kind in url sleep; do
  make_tree "$kind" "$kind"
  read -r wall cpu < <(measure "$kind" 100)
  printf '%s checks, 100 jobs: %ss wall (target at most 1.3), %ss CPU\n' "$kind" "$wall" "$cpu"
  if [[ -z ${SKIP_SERIAL:-} ]]; then
    read -r serial_wall serial_cpu < <(measure "$kind" 1)
    printf '%s checks, 1 job: %ss wall, %ss CPU\n' "$kind" "$serial_wall" "$serial_cpu"
    printf '%s checks CPU: 100 jobs %ss, baseline (1 job) %ss, ratio %s (target 1.2)\n' \
      "$kind" "$cpu" "$serial_cpu" "$(echo "scale=3; $cpu / $serial_cpu" | bc)"
  fi
done

make_tree fast fast
fast_one() { QLANE_CHECK_JOBS=1 "$tree/fast/qlane" app check; }
fast_eight() { QLANE_CHECK_JOBS=8 "$tree/fast/qlane" app check; }
read -r eight one < <(median_side_by_side fast_eight fast_one)
report "100 fast checks, 8 jobs against 1" "$eight" "$one" "1.0"
