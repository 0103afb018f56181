#!/usr/bin/env bash
# Measures what starting qlane costs.
#
#  1. Runs that make no HTTP request: "qlane --help", "qlane --list" on a
#     tree of three applications, and the completion request for the first
#     word, each against /bin/true. The two sides take turns and the medians
#     count. Target: "--help" within 1.2 times /bin/true (it loads nothing
#     beyond the C library), the two that read the tree within 1.5 times.
#  2. 100 URL checks against one loopback server, against the same checks
#     made by the qlane of commit e1fce99, which linked its HTTP client at
#     start. Target: within 1.05 times, medians again.
#  3. The shared objects the binary asks for at start (ldd).
#
# Usage: bench/start-up.sh   (QLANE=path/to/qlane, default build/qlane;
#                             RUNS=N rounds per side, default 41 for the start
#                             and 15 for the URL checks;
#                             BEFORE=path/to/qlane to compare the URL checks
#                             with instead of building commit e1fce99 in
#                             build-start-up-before/)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
qlane=$(qlane_binary)
before_commit=e1fce9960e092a55fdf08267fb1674906fff01bb
checks=100
for tool in python3 bc ldd; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/start-up.sh: $tool is needed" >&2
    exit 1
  fi
done

before=${BEFORE:-build-start-up-before/build/qlane}
if [[ -z ${BEFORE:-} && ! -x $before ]]; then
  rm -rf build-start-up-before
  mkdir -p build-start-up-before/source
  git archive "$before_commit" | tar -x -C build-start-up-before/source
  cmake -S build-start-up-before/source -B build-start-up-before/build \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build build-start-up-before/build -j"$(nproc)" --target qlane >/dev/null || {
    echo "bench/start-up.sh: building qlane of commit $before_commit failed" >&2
    exit 1
  }
fi

tree=$(mktemp -d)
health_server_pid=""
cleanup() {
  [[ -n $health_server_pid ]] && kill "$health_server_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT

# 1. Runs without requests, on a tree of three applications of two modules.
mkdir -p "$tree/start"
cp "$qlane" "$tree/start/qlane"
for application in billing shop web; do
  mkdir -p "$tree/start/config/$application"/{api,db}
  printf 'check-url: http://127.0.0.1:9/health 200\n' >"$tree/start/config/$application/api/config.yml"
done
empty_process() { /bin/true; }
qlane_help() { "$tree/start/qlane" --help; }
qlane_list() { "$tree/start/qlane" --list; }
qlane_complete() { "$tree/start/qlane" __complete ""; }

runs=${RUNS:-41}
for what in help list complete; do
  read -r qlane_time true_time < <(median_side_by_side "qlane_$what" empty_process)
  case $what in
    help) label="qlane --help" target=1.2 ;;
    list) label="qlane --list (3 applications)" target=1.5 ;;
    complete) label="completion of the first word" target=1.5 ;;
  esac
  report "$label" "$qlane_time" "$true_time" "$target"
done

# 2. URL checks, the binary measured against the one from before.
mkdir -p "$tree/now" "$tree/before"
start_health_server "$tree"
cp "$qlane" "$tree/now/qlane"
cp "$before" "$tree/before/qlane"
for i in $(seq -w 1 "$checks"); do
  for side in now before; do
    mkdir -p "$tree/$side/config/web/m$i"
    printf 'check-url: http://127.0.0.1:%s/health/m%s 200 OK\n' "$health_server_port" "$i" \
      >"$tree/$side/config/web/m$i/config.yml"
  done
done
for side in now before; do
  if ! "$tree/$side/qlane" everything check >/dev/null 2>&1; then
    echo "bench/start-up.sh: the checks do not pass for the $side binary" >&2
    "$tree/$side/qlane" everything check 2>&1 | tail -5 >&2 || true
    exit 1
  fi
done
checks_now() { "$tree/now/qlane" everything check; }
checks_before() { "$tree/before/qlane" everything check; }
runs=${RUNS:-15}
read -r now_time before_time < <(median_side_by_side checks_now checks_before)
report "$checks URL checks against commit ${before_commit:0:7}" "$now_time" "$before_time" 1.05

# 3. What the loader maps before qlane's first instruction.
echo "ldd $qlane:"
ldd "$qlane"
