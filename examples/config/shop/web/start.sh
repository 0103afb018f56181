#!/bin/sh
# Starts the web front end in the background and returns at once.
#
# qlane waits until every process holding the script's output has closed it,
# so the daemon gets a log file of its own, standard input from /dev/null, and
# leaves its process id for stop.sh. "sleep 86400" stands in for the daemon's
# own command.
dir=$(dirname "$0")
if [ -f "$dir/web.pid" ] && kill -0 "$(cat "$dir/web.pid")" 2>/dev/null; then
  echo "web already running"
  exit 0
fi
nohup sleep 86400 >"$dir/web.log" 2>&1 </dev/null &
echo $! >"$dir/web.pid"
echo "web started"
