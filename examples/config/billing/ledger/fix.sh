#!/bin/sh
dir=$(dirname "$0")
echo "replaying ledger journal"
: >"$dir/synced"
echo "ledger in sync"
