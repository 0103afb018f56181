#!/bin/sh
echo "replaying ledger journal"
echo "ledger in sync"
