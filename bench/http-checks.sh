#!/usr/bin/env bash
# Measures what URL checks cost qlane.
#
# 200 modules, each with a check-url on one loopback server:
# "qlane everything check" against a single curl process that fetches the
# same 200 URLs over one reused connection. Target: qlane within 1.5 times
# curl. qlane must reuse its connection too for that: opening 200 of them
# shows up at once.
#
# The server is a small keep-alive HTTP/1.1 server in Python, shared by both
# sides. Each side runs several times and the best time counts.
#
# Usage: bench/http-checks.sh   (QLANE=path/to/qlane, default build/qlane;
#                                RUNS=N rounds per side, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
runs=${RUNS:-5}
checks=200
qlane=$(qlane_binary)
for tool in python3 curl bc; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/http-checks.sh: $tool is needed" >&2
    exit 1
  fi
done

tree=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$tree"
}
trap cleanup EXIT

start_health_server "$tree"
server_pid=$health_server_pid
port=$health_server_port

cp "$qlane" "$tree/qlane"
for i in $(seq -w 1 "$checks"); do
  mkdir -p "$tree/config/web/m$i"
  printf 'check-url: http://127.0.0.1:%s/health/m%s 200 OK\n' "$port" "$i" \
    >"$tree/config/web/m$i/config.yml"
done

# Every check must pass, or the times say nothing.
if ! (cd "$tree" && ./qlane everything check >/dev/null 2>&1); then
  echo "bench/http-checks.sh: the checks do not pass" >&2
  (cd "$tree" && ./qlane everything check | tail -5) >&2 || true
  exit 1
fi

qlane_checks() { (cd "$tree" && ./qlane everything check); }
curl_fetches() { curl -s "http://127.0.0.1:$port/health/m[001-$checks]"; }
report "$checks URL checks" "$(best_of qlane_checks)" "$(best_of curl_fetches)" 1.5
