#!/usr/bin/env bash
# The manual page as built passes both roff checkers without a warning.
# Usage: manual_page_test.sh PAGE
page=$1
status=0
for check in "groff -man -ww -z" "mandoc -Tlint -W warning"; do
  if ! report=$($check "$page" 2>&1) || [[ -n $report ]]; then
    printf '%s %s:\n%s\n' "$check" "$page" "$report"
    status=1
  fi
done
exit $status
