#!/usr/bin/env bash
# Runs the collection's tests: the module's own functions, then the playbook
# with Debian's ansible-core over three hosts on this machine
# (ansible_connection=local), each with a qlane tool folder of its own, two
# healthy and one with a failing module, run with three forks.
#
# Usage: tests/run.sh PATH/TO/qlane
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/qlane-ansible-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A tool folder: shop with web and db; each start script leaves a mark, so
# that the test can tell whether it ran, and once it is there says "nothing
# to do" with the status the application declares.
make_host() {
  local host=$1 db_check=$2 root="$work/$1"
  mkdir -p "$root/runners" "$root/config/shop/web" "$root/config/shop/db"
  cp "$binary" "$root/qlane"
  printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$root/runners/shell.yml"
  printf 'echo web healthy\n' >"$root/config/shop/web/check.sh"
  printf '%s\n' "$db_check" >"$root/config/shop/db/check.sh"
  printf 'unchanged-exit-status: 100\n' >"$root/config/shop/config.yml"
  for module in web db; do
    printf '[ -e "%s/started-%s" ] && { echo %s already running; exit 100; }\n' \
      "$root" "$module" "$module" >"$root/config/shop/$module/start.sh"
    printf 'touch "%s/started-%s"\necho %s started\n' "$root" "$module" "$module" \
      >>"$root/config/shop/$module/start.sh"
  done
  printf '%s qlane_executable=%s qlane_root=%s\n' "$host" "$root/qlane" "$root" >>"$work/hosts"
}
printf '[tools]\n' >"$work/hosts"
make_host healthy1 'echo db healthy'
make_host healthy2 'echo db healthy'
make_host broken 'echo db replica lagging; exit 1'

# A tool folder whose names qlane resolves in its own way: a module named
# apart from its folder, a name that only full case folding would match,
# a name holding a line feed; beside it an empty tree and a file that is
# not a program.
names="$work/names"
mkdir -p "$names/runners" "$work/empty/config"
cp "$binary" "$names/qlane"
cp "$binary" "$work/empty/qlane"
printf 'not a program\n' >"$names/not-a-program"
printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$names/runners/shell.yml"
add() { mkdir -p "$(dirname "$names/config/$1")"; printf '%s\n' "$2" >"$names/config/$1"; }
add billing/config.yml 'name: Billing'
add billing/api/config.yml 'name: API Gateway'
add billing/api/check.sh 'echo jobs=$QLANE_CHECK_JOBS'
add billing/api/run/slow.sh 'sleep 30'
add billing/worker/check.sh 'echo token=s3cr3t-token; exit 1'
add de/config.yml 'name: Straße'
add two/config.yml 'name: "Two\nLines"'
for module in billing/api billing/worker de/web two/web; do
  add "$module/start.sh" "echo started"
done
printf '[names]\nresolver qlane_executable=%s qlane_root=%s empty_executable=%s\n' \
  "$names/qlane" "$names" "$work/empty/qlane" >>"$work/hosts"
# The Python that runs Ansible has Ansible's own modules, which the unit
# tests import; it serves the hosts too.
python=$(sed -n '1s/^#! *//p' "$(command -v ansible-playbook)")
printf '[all:vars]\nansible_connection=local\nansible_python_interpreter=%s\n' \
  "$python" >>"$work/hosts"

export ANSIBLE_COLLECTIONS_PATH="$here/../../../.."
export ANSIBLE_HOME="$work/ansible-home"
export ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_GATHERING=explicit
export ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_LOCALHOST_WARNING=0
# The module keeps its record folders here; the playbook leaves stale ones.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# The module locks by default; as root they would go to /run/qlane.
export QLANE_LOCK_FOLDER="$work/locks"
QLANE="$binary" "$python" "$here/test_module.py"
ansible-doc qlane.tools.qlane >/dev/null
ansible-playbook -i "$work/hosts" --forks 3 "$here/playbook.yml"
