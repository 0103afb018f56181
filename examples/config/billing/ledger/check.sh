#!/bin/sh
echo "ledger lag: 42 entries behind"
exit 2
