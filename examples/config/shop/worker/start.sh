#!/bin/sh
# Starts the worker in the background and returns at once.
#
# qlane waits until every process holding the script's output has closed it,
# so the daemon gets a log file of its own, standard input from /dev/null, and
# leaves its process id for stop.sh. "sleep 86400" stands in for the daemon's
# own command.
dir=$(dirname "$0")
if [ -f "$dir/worker.pid" ] && kill -0 "$(cat "$dir/worker.pid")" 2>/dev/null; then
  echo "worker already running"
  exit 0
fi
nohup sleep 86400 >"$dir/worker.log" 2>&1 </dev/null &
echo $! >"$dir/worker.pid"
echo "worker started"
