#!/usr/bin/env bash
# Measures what reading one settings file of nearly 1 MiB (the limit) costs,
# for the shapes that cost a YAML reader the most: long flow lists of
# scalars, of empty mappings and of empty lists, many distinct anchors, many
# keys, and a merged list of mappings. Each file sits in a one-module tree;
# `qlane --list` reads it. Prints the peak memory above that of an empty
# tree as a multiple of the file's size, the processor time of one run and
# the best wall-clock time.
#
# Usage: bench/settings-file.sh   (QLANE=path/to/qlane, default build/qlane;
#                                  RUNS=N rounds, default 3)
# Target: at most 16 times the file's size in memory for every shape; the
# flow list of scalars within 2 times.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
runs=${RUNS:-3}
binary=$(qlane_binary)
if [[ ! -x /usr/bin/time ]]; then
  echo "settings-file: GNU time is not installed" >&2
  exit 1
fi

tree="$(mktemp -d "${TMPDIR:-/tmp}/qlane-settings-file-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
cp "$binary" "$tree/qlane"
mkdir -p "$tree/config/app/module"
settings=$tree/config/app/module/config.yml

list_tree() { (cd "$tree" && ./qlane --list); }
# "PEAK_KIB CPU_SECONDS" of one run.
usage() { (cd "$tree" && /usr/bin/time -f '%M %U %S' ./qlane --list 2>&1 >/dev/null | tail -n 1); }
peak_kib() { usage | awk '{ print $1 }'; }

base_kib=$(peak_kib)
limit=$((1 << 20))

# Writes a file of `prefix`, then `item` (with %d for a counter) repeated
# while the file stays within the limit, then `suffix`.
write_shape() {
  awk -v prefix="$1" -v item="$2" -v suffix="$3" -v limit=$limit 'BEGIN {
    out = prefix; size = length(prefix) + length(suffix) + 1
    for (i = 0; ; i++) {
      piece = sprintf(item, i)
      if (size + length(piece) > limit) break
      printf "%s", out; out = piece; size += length(piece)
    }
    printf "%s%s\n", out, suffix
  }' >"$settings"
}

measure() {
  local what=$1
  local size peak cpu
  size=$(stat -c %s "$settings")
  read -r peak cpu < <(usage | awk '{ print $1, $2 + $3 }')
  awk -v what="$what" -v size="$size" -v peak="$peak" -v base="$base_kib" -v cpu="$cpu" \
    -v time="$(best_of list_tree)" 'BEGIN {
      printf "%-24s %5.0f KiB: peak %5.1f MiB, %4.1f times the file above an empty tree, " \
        "%.2fs CPU, %ss\n", what, size / 1024, peak / 1024, (peak - base) * 1024 / size, cpu,
        time }'
}

echo "empty tree: $(awk -v k="$base_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB peak"
write_shape "x: [" "a, " "a]"
measure "flow list of scalars"
write_shape "x: [" "a," "a]"
measure "flow list, no blanks"
write_shape "x: [" "{}," "{}]"
measure "flow list of mappings"
write_shape "x: [" "[]," "[]]"
measure "flow list of lists"
write_shape "x: [" "&%x a," "a]"
measure "distinct anchors"
write_shape "" "%x:\n" ""
measure "distinct keys"
write_shape "x: &l [" "{}," "{}]\n<<: *l"
measure "merged list of mappings"
