#!/bin/sh
# Starts the worker as a daemon and returns at once.
#
# The daemon leaves the script's session (setsid), so that a time limit or an
# interruption that ends this script never reaches it, and it holds nothing of
# the script's: a log file of its own and standard input from /dev/null (qlane
# waits until every process holding the script's output has closed it). Its
# process id is kept for stop.sh. "sleep 86400" stands in for the daemon's own
# command.
#
# A worker that already runs is left alone, and the script says so with the
# status that the application's config.yml declares as "nothing to do" (100):
# qlane reports it as a success that changed nothing.
dir=$(dirname "$0")
pidfile="$dir/worker.pid"
if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
  echo "worker already running (pid $(cat "$pidfile"))"
  exit 100
fi
setsid sleep 86400 </dev/null >"$dir/worker.log" 2>&1 &
echo $! >"$pidfile"
# A daemon that fails at once must not pass for started.
sleep 1
if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
  rm -f "$pidfile"
  echo "worker did not come up; see $dir/worker.log"
  exit 1
fi
echo "worker started"
