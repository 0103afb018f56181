#!/bin/sh
# Stops the process that start.sh left running.
dir=$(dirname "$0")
if [ ! -f "$dir/worker.pid" ]; then
  echo "worker was not running"
  exit 0
fi
kill "$(cat "$dir/worker.pid")" 2>/dev/null
rm -f "$dir/worker.pid"
echo "worker stopped"
