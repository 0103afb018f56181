#!/bin/sh
# Stops the daemon that start.sh left running. The pid file goes only once
# the process has ended, so that a failed stop can be tried again.
dir=$(dirname "$0")
pidfile="$dir/api.pid"
if [ ! -f "$pidfile" ]; then
  echo "API gateway was not running"
  exit 0
fi
pid=$(cat "$pidfile")
if ! kill -0 "$pid" 2>/dev/null; then
  rm -f "$pidfile"
  echo "API gateway was not running"
  exit 0
fi
if ! kill "$pid"; then
  echo "API gateway: cannot stop process $pid"
  exit 1
fi
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -gt 50 ]; then
    echo "API gateway: process $pid did not end"
    exit 1
  fi
  sleep 0.1
done
rm -f "$pidfile"
echo "API gateway stopped"
