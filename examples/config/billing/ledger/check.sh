#!/bin/sh
# The ledger lags behind until fix.sh has replayed its journal, which it
# marks with the file "synced" beside this script.
dir=$(dirname "$0")
if [ -f "$dir/synced" ]; then
  echo "ledger in sync"
  exit 0
fi
echo "ledger lag: 42 entries behind"
exit 2
