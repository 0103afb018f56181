#!/usr/bin/env bash
# Measures a large output through the Ansible module: one module whose check
# writes 50 MB of text, checked on a local host by ansible-playbook with the
# module, against copying its result record by hand (qlane run with
# QLANE_RESULT_FILE, then the record fetched with ansible.builtin.fetch).
# The module returns each output once (text, or base64 when it is not
# UTF-8), so with output_limit above the output it should cost about what
# the copy does; with the default limit it returns the last 1 MiB.
#
# Usage: bench/ansible-output.sh   (QLANE=path/to/qlane, default build/qlane;
#                                   MB=N, default 50; RUNS=N, default 1)
# Target: the module with the whole output within 2 times the copy.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
runs=${RUNS:-1}
mb=${MB:-50}
binary=$(realpath "$(qlane_binary)")
collections=$PWD/contrib/ansible
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tool/config/big/log" "$work/tool/runners" "$work/tmp"
cp "$binary" "$work/tool/qlane"
printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$work/tool/runners/shell.yml"
# Lines of printable text, so that the output comes back as text.
printf 'yes "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ" | head -c %d\n' \
  $((mb * 1000 * 1000)) >"$work/tool/config/big/log/check.sh"
python=$(sed -n '1s/^#! *//p' "$(command -v ansible-playbook)")
printf 'local ansible_connection=local ansible_python_interpreter=%s\n' "$python" \
  >"$work/hosts"

cat >"$work/module.yml" <<PLAY
- hosts: local
  gather_facts: false
  tasks:
    - qlane.tools.qlane:
        application: big
        executable: $work/tool/qlane
        output_limit: "{{ limit }}"
PLAY
cat >"$work/copy.yml" <<PLAY
- hosts: local
  gather_facts: false
  tasks:
    - ansible.builtin.command: $work/tool/qlane big check
      environment:
        QLANE_RESULT_FILE: $work/record.json
      changed_when: false
    - ansible.builtin.fetch:
        src: $work/record.json
        dest: $work/fetched/
        flat: true
PLAY

export ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_HOME=$work/ansible-home
export ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=$work/ansible-remote
export ANSIBLE_NOCOLOR=1 ANSIBLE_GATHERING=explicit ANSIBLE_LOCALHOST_WARNING=0
export TMPDIR=$work/tmp

whole() { ansible-playbook -i "$work/hosts" "$work/module.yml" -e limit=$((mb * 2000000)); }
tail_only() { ansible-playbook -i "$work/hosts" "$work/module.yml" -e limit=1048576; }
copy() { ansible-playbook -i "$work/hosts" "$work/copy.yml"; }

copy_time=$(best_of copy)
report "$mb MB output, whole, through the module" "$(best_of whole)" "$copy_time" "2"
report "$mb MB output, default limit, through the module" "$(best_of tail_only)" "$copy_time" "2"
