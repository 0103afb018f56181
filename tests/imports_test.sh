#!/usr/bin/env bash
# Reads the import table of qlane.exe: shell32 must not be in it. It would
# bring user32 and gdi32 along before anything else runs, and its one use,
# splitting the command line, is the C runtime's work.
# Usage: imports_test.sh OBJDUMP EXE
set -uo pipefail
objdump=$1
exe=$2

table=$("$objdump" -p "$exe") || { echo "FAILED: $objdump -p $exe"; exit 1; }
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table" | tr '[:upper:]' '[:lower:]' | sort)
echo "imports of $exe:"
echo "$imports"
if grep -qx 'shell32.dll' <<<"$imports"; then
  echo "FAILED: shell32.dll is imported"
  exit 1
fi
