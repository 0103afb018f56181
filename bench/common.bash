# Shared by the benchmark scripts: sourced, never run on its own.
#
# Expects `runs` (how many times each side runs) to be set by the caller.

# The qlane binary to measure: $QLANE, or the default build.
qlane_binary() {
  local qlane=${QLANE:-build/qlane}
  if [[ ! -x $qlane ]]; then
    echo "$(basename "$0"): $qlane not found; build qlane first" >&2
    exit 1
  fi
  printf '%s' "$qlane"
}

# The best wall-clock time, in seconds, of `runs` runs of the command, so
# that a passing hiccup of the machine does not decide the result.
best_of() {
  local best="" start end elapsed
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    elapsed=$(echo "$end - $start" | bc)
    if [[ -z $best ]] || (($(echo "$elapsed < $best" | bc))); then best=$elapsed; fi
  done
  printf '%.3f' "$best"
}

# One result line: both times, their ratio and the target ratio.
report() {
  local what=$1 qlane_time=$2 baseline_time=$3 target=$4
  local ratio
  ratio=$(echo "scale=3; $qlane_time / $baseline_time" | bc)
  printf '%s: qlane %ss, baseline %ss, ratio %s (target %s)\n' \
    "$what" "$qlane_time" "$baseline_time" "$ratio" "$target"
}

# The median of whole numbers given as arguments (the mean of the middle two
# for an even count).
median() {
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  local count=${#sorted[@]}
  if ((count % 2)); then
    echo "${sorted[count / 2]}"
  else
    echo $(((sorted[count / 2 - 1] + sorted[count / 2]) / 2))
  fi
}

# Runs two commands (names of functions or programs, without arguments) in
# turn, `runs` times each, and prints the median wall-clock time of each in
# seconds: "FIRST SECOND". Taking turns lets both sides meet the same load
# on the machine, and the order swaps every round. The clock is the shell's
# own, so reading it starts no process: what is timed is the command alone,
# which matters for commands that take a few milliseconds.
median_side_by_side() {
  local first=$1 second=$2 start middle end
  local -a first_times=() second_times=()
  for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then
      start=${EPOCHREALTIME/[.,]/}
      "$second" >/dev/null 2>&1 || true
      middle=${EPOCHREALTIME/[.,]/}
      "$first" >/dev/null 2>&1 || true
      end=${EPOCHREALTIME/[.,]/}
      second_times+=($((middle - start)))
      first_times+=($((end - middle)))
    else
      start=${EPOCHREALTIME/[.,]/}
      "$first" >/dev/null 2>&1 || true
      middle=${EPOCHREALTIME/[.,]/}
      "$second" >/dev/null 2>&1 || true
      end=${EPOCHREALTIME/[.,]/}
      first_times+=($((middle - start)))
      second_times+=($((end - middle)))
    fi
  done
  printf '%s %s\n' "$(microseconds_as_seconds "$(median "${first_times[@]}")")" \
    "$(microseconds_as_seconds "$(median "${second_times[@]}")")"
}

microseconds_as_seconds() { printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)); }

# Starts a small keep-alive HTTP/1.1 server on 127.0.0.1 in the background
# that answers every GET with 200 and the body "OK", and sets
# `health_server_pid` and `health_server_port`. The port is written to
# FOLDER/port. The caller stops the server.
start_health_server() {
  local folder=$1
  python3 - "$folder/port" <<'PY' &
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

class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 1024  # hundreds of checks may connect at once
    daemon_threads = True

server = Server(("127.0.0.1", 0), Health)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
  health_server_pid=$!
  for _ in $(seq 1 100); do [[ -s $folder/port ]] && break; sleep 0.05; done
  health_server_port=$(cat "$folder/port")
}
