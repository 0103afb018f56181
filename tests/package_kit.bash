# Shared by the install and package tests: comparisons that name what
# differs, a throw-away folder, and a small tree to run the tool on.

set -uo pipefail

failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [[ "$2" != "$3" ]]; then
    printf 'FAILED: %s\n--- expected\n%s\n--- got\n%s\n---\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# expect_match WHAT PATTERN ACTUAL: ACTUAL matches the extended regex PATTERN.
expect_match() {
  if ! [[ "$3" =~ $2 ]]; then
    printf 'FAILED: %s\n--- expected to match\n%s\n--- got\n%s\n---\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# Runs a command and prints its standard output, its standard error and its
# exit status, so that one comparison covers all three.
outcome() {
  local status=0
  "$@" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  printf '%s\n-- stderr:\n%s\n-- status %d' "$(<"$scratch/stdout")" "$(<"$scratch/stderr")" "$status"
}

# make_tree CONFIG: an application with one module whose start script is a
# shell script and whose check script a Python script, the two kinds the
# default runner files cover.
make_tree() {
  mkdir -p "$1/shop/web"
  printf 'name: Web Shop\n' >"$1/shop/config.yml"
  printf 'echo "web started"\n' >"$1/shop/web/start.sh"
  printf 'import sys\nprint("web answers to Python", sys.version_info[0])\n' >"$1/shop/web/check.py"
}

# check_tree QLANE: runs QLANE on the tree of make_tree, with the runner
# files installed beside it.
check_tree() {
  expect_eq "runner listing" "Python 3 .py
Shell Script .sh
Windows Executable .exe
PowerShell Script .ps1
Python .py
CMD Batch File .bat
NodeJS .js
-- stderr:

-- status 0" "$(outcome "$1" --list-runners)"
  expect_eq "start through sh" "▸ Web Shop (shop)
└─ ⏳ web start
└─ ✓ web start
     web started
Done: 1 action(s) succeeded
-- stderr:

-- status 0" "$(outcome "$1" shop start)"
  expect_eq "check through python3" "▸ Web Shop (shop)
└─ ⏳ web check
└─ ✓ web check
     web answers to Python 3
Done: 1 action(s) succeeded
-- stderr:

-- status 0" "$(outcome "$1" shop check)"
}

finish() {
  if ((failures > 0)); then
    printf '%d check(s) failed\n' "$failures"
    exit 1
  fi
  printf 'all checks passed\n'
}
