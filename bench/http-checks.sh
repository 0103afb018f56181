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

python3 - "$tree/port" <<'PY' &
import http.server, sys

class Health(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep connections open
    disable_nagle_algorithm = True  # no delayed answers to small writes
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Health)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 1 100); do [[ -s $tree/port ]] && break; sleep 0.05; done
port=$(cat "$tree/port")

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
