#!/bin/sh
# Stops the daemon that start.sh left running. The pid file goes only once
# the process has ended, so that a failed stop can be tried again. A web that
# was not running ends with the application's "nothing to do" status (100).
dir=$(dirname "$0")
pidfile="$dir/web.pid"
if [ ! -f "$pidfile" ]; then
  echo "web was not running"
  exit 100
fi
pid=$(cat "$pidfile")
if ! kill -0 "$pid" 2>/dev/null; then
  rm -f "$pidfile"
  echo "web was not running"
  exit 100
fi
if ! kill "$pid"; then
  echo "web: cannot stop process $pid"
  exit 1
fi
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 50 ]; then
    echo "web: process $pid did not end"
    exit 1
  fi
  sleep 0.1
done
rm -f "$pidfile"
echo "web stopped"
