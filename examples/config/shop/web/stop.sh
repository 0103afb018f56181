#!/bin/sh
# Stops the process that start.sh left running.
dir=$(dirname "$0")
if [ ! -f "$dir/web.pid" ]; then
  echo "web was not running"
  exit 0
fi
kill "$(cat "$dir/web.pid")" 2>/dev/null
rm -f "$dir/web.pid"
echo "web stopped"
