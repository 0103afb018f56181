#!/bin/sh
# Stops the process that start.sh left running.
dir=$(dirname "$0")
if [ ! -f "$dir/api.pid" ]; then
  echo "API gateway was not running"
  exit 0
fi
kill "$(cat "$dir/api.pid")" 2>/dev/null
rm -f "$dir/api.pid"
echo "API gateway stopped"
