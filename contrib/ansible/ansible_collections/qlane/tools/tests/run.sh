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
# that the test can tell whether it ran.
make_host() {
  local host=$1 db_check=$2 root="$work/$1"
  mkdir -p "$root/runners" "$root/config/shop/web" "$root/config/shop/db"
  cp "$binary" "$root/qlane"
  printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$root/runners/shell.yml"
  printf 'echo web healthy\n' >"$root/config/shop/web/check.sh"
  printf '%s\n' "$db_check" >"$root/config/shop/db/check.sh"
  for module in web db; do
    printf 'touch "%s/started-%s"\necho %s started\n' "$root" "$module" "$module" \
      >"$root/config/shop/$module/start.sh"
  done
  printf '%s qlane_executable=%s qlane_root=%s\n' "$host" "$root/qlane" "$root" >>"$work/hosts"
}
printf '[tools]\n' >"$work/hosts"
make_host healthy1 'echo db healthy'
make_host healthy2 'echo db healthy'
make_host broken 'echo db replica lagging; exit 1'
# The Python that runs Ansible has Ansible's own modules, which the unit
# tests import; it serves the hosts too.
python=$(sed -n '1s/^#! *//p' "$(command -v ansible-playbook)")
printf '[tools:vars]\nansible_connection=local\nansible_python_interpreter=%s\n' \
  "$python" >>"$work/hosts"

export ANSIBLE_COLLECTIONS_PATH="$here/../../../.."
export ANSIBLE_HOME="$work/ansible-home"
export ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_GATHERING=explicit
export ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_LOCALHOST_WARNING=0
"$python" "$here/test_plan.py"
ansible-doc qlane.tools.qlane >/dev/null
ansible-playbook -i "$work/hosts" --forks 3 "$here/playbook.yml"
