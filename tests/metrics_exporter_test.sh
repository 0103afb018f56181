#!/usr/bin/env bash
# The metrics file as a real node exporter serves it: one started on a
# loopback port chosen by the system, with only the textfile collector, on a
# throw-away folder. qlane checks an application with a passing and a failing
# module there; the scrape shows both, then, once the failing module is
# fixed, the next run's values. As root the exporter runs as an unused user,
# as Debian runs it as its own, so the file must be readable by everyone.
# Usage: metrics_exporter_test.sh QLANE
source "$(dirname "$0")/package_kit.bash"
qlane=$1

tool=$scratch/tool
textfiles=$scratch/textfiles
mkdir -p "$tool/config/shop/web" "$tool/config/shop/db" "$tool/runners" "$textfiles"
cp "$qlane" "$tool/qlane"
printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$tool/runners/shell.yml"
printf 'name: Web Shop\n' >"$tool/config/shop/config.yml"
printf 'echo serving\n' >"$tool/config/shop/web/check.sh"
printf 'echo "replica behind"\nexit 1\n' >"$tool/config/shop/db/check.sh"

exporter_user=()
if ((EUID == 0)); then
  exporter_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$scratch" "$textfiles"
fi
"${exporter_user[@]}" prometheus-node-exporter --web.listen-address=127.0.0.1:0 \
  --collector.disable-defaults --collector.textfile --web.disable-exporter-metrics \
  --collector.textfile.directory="$textfiles" >"$scratch/exporter.log" 2>&1 &
exporter=$!
trap 'kill "$exporter" 2>/dev/null; wait "$exporter"; rm -rf "$scratch"' EXIT

# The exporter logs the address the system gave it; a loaded machine may
# take its time to start it.
port=
for _ in $(seq 600); do
  port=$(sed -n 's/.*msg="Listening on" address=127\.0\.0\.1:\([0-9]*\).*/\1/p' \
    "$scratch/exporter.log")
  [[ -n $port ]] && break
  kill -0 "$exporter" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "the exporter did not start:"
  cat "$scratch/exporter.log"
  exit 1
fi

# check: runs the check with the metrics file in the collector's folder;
# its exit status goes to status, the seconds around it to run_start and
# run_end.
check() {
  status=0
  run_start=$(date +%s)
  QLANE_METRICS_FILE=$textfiles/qlane-shop.prom "$tool/qlane" shop check \
    >/dev/null 2>&1 || status=$?
  run_end=$(date +%s)
}

# scrape: the qlane series and the collector's error flag that the exporter
# serves, in its order, without the times and with the version as V.
scrape() {
  curl -sS --max-time 60 "http://127.0.0.1:$port/metrics" >"$scratch/scraped" || return
  grep -E '^(qlane_|node_textfile_scrape_error)' "$scratch/scraped" |
    grep -Ev '^qlane_(action_duration|action_last_success_timestamp|run_last_end_timestamp)_seconds' |
    sed 's/^qlane_build_info{version="[^"]*"}/qlane_build_info{version="V"}/'
}

# The run's end as served, in whole seconds, lies within the run.
expect_end_within_run() {
  local end
  end=$(awk '/^qlane_run_last_end_timestamp_seconds/ { printf "%d", $2 }' "$scratch/scraped")
  if ! ((run_start <= end && end <= run_end)); then
    expect_eq "run's end within the run ($1)" "$run_start..$run_end" "$end"
  fi
}

db='action="check",application="Web Shop",application_folder="shop",module="db",module_folder="db"'
web='action="check",application="Web Shop",application_folder="shop",module="web",module_folder="web"'

run='action="check",application="shop",application_folder="shop"'
build_info='qlane_build_info{version="V"} 1'

# expect_served WHAT DB_SUCCESS EXIT_STATUS FAILED: the scrape after a run.
expect_served() {
  local failure=
  (($2 == 0)) && failure="qlane_action_failure_info{${db},reason=\"exit_status\"} 1
"
  expect_eq "metrics served with $1" "node_textfile_scrape_error 0
${failure}qlane_action_success{$db} $2
qlane_action_success{$web} 1
$build_info
qlane_run_actions{$run} 2
qlane_run_ended_early{$run} 0
qlane_run_exit_status{$run} $3
qlane_run_failed_actions{$run} $4" "$(scrape)"
  expect_end_within_run "$1"
}

check
expect_eq "status with db failing" 1 "$status"
expect_served "db failing" 0 1 1
expect_match "durations served" "qlane_action_duration_seconds\{$db\} [0-9.e+-]+
qlane_action_duration_seconds\{$web\} [0-9.e+-]+" \
  "$(grep '^qlane_action_duration_seconds' "$scratch/scraped")"

printf 'echo "replica in step"\n' >"$tool/config/shop/db/check.sh"
check
expect_eq "status with db fixed" 0 "$status"
expect_served "db fixed" 1 0 0

# A run ended by the timer's time limit while the queue's check hangs: the
# module after it, never reached, is still served, and so is the time of
# its last success.
started=$scratch/started
mkdir "$tool/config/shop/queue"
printf 'touch "%s"\nsleep 60\n' "$started" >"$tool/config/shop/queue/check.sh"
QLANE_METRICS_FILE=$textfiles/qlane-shop.prom "$tool/qlane" shop check >/dev/null 2>&1 &
qlane_pid=$!
while [[ ! -e $started ]] && kill -0 "$qlane_pid" 2>/dev/null; do sleep 0.1; done
kill -TERM "$qlane_pid"
wait "$qlane_pid"
queue=${web//web/queue}
expect_eq "metrics served after an interrupted run" "node_textfile_scrape_error 0
qlane_action_failure_info{${queue},reason=\"interrupted\"} 1
qlane_action_failure_info{${web},reason=\"not_reached\"} 1
qlane_action_success{$db} 1
qlane_action_success{$queue} 0
qlane_action_success{$web} 0
$build_info
qlane_run_actions{$run} 2
qlane_run_ended_early{$run} 1
qlane_run_exit_status{$run} 1
qlane_run_failed_actions{$run} 1" "$(scrape)"
expect_eq "last successes served after an interrupted run" "db
web" "$(sed -n 's/^qlane_action_last_success_timestamp_seconds{.*module="\([a-z]*\)".*/\1/p' \
  "$scratch/scraped")"
expect_eq "files in the collector's folder" "qlane-shop.prom" "$(ls -A "$textfiles")"
finish
