#!/usr/bin/env bash
# Times reading a large configuration tree: `qlane --list` against reading
# every settings file with find and cat, and against the floor, a small C
# program (bench/read_floor.c) that lists the same folders, opens and reads
# the same files and writes the same number of lines, on the same tree; and
# reports qlane's peak memory.
#
# Usage: bench/read-tree.sh   (QLANE=path/to/qlane, default build/qlane;
#                              RUNS=N rounds per side, default 5;
#                              APPLICATIONS=N, default 1000; MODULES=N, default 10)
# Targets: qlane within 1.5 times the find and cat baseline and within 1.3
# times the floor (medians, side by side), peak memory under 50 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
runs=${RUNS:-5}
applications=${APPLICATIONS:-1000}
modules=${MODULES:-10}
binary=$(qlane_binary)

tree="$(mktemp -d "${TMPDIR:-/tmp}/qlane-read-tree-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
cp "$binary" "$tree/qlane"

build_tree() {
  local app module folder
  for ((app = 0; app < applications; app++)); do
    folder="$tree/config/$(printf 'app%04d' "$app")"
    mkdir -p "$folder"
    printf 'name: Application %d\n' "$app" >"$folder/config.yml"
    for ((module = 0; module < modules; module++)); do
      mkdir "$folder/$(printf 'module%02d' "$module")"
      printf 'name: Module %d\ncheck-url: http://127.0.0.1:8080/health 200\n' "$module" \
        >"$folder/$(printf 'module%02d' "$module")/config.yml"
    done
  done
}

list_tree() { (cd "$tree" && ./qlane --list); }
cat_tree() { (cd "$tree" && find config -name config.yml -exec cat {} +); }
floor_tree() { (cd "$tree" && ./read_floor); }

cc -O2 -o "$tree/read_floor" bench/read_floor.c

build_tree
files=$(find "$tree/config" -name config.yml | wc -l)
echo "tree: $applications applications x $modules modules, $files settings files"

# Warm the page cache so that both sides read from memory.
list_tree >/dev/null
cat_tree >/dev/null

report "reading $files settings files" "$(best_of list_tree)" "$(best_of cat_tree)" 1.5
floor_runs=${runs}
((floor_runs >= 7)) || floor_runs=7
read -r qlane_median floor_median < <(runs=$floor_runs median_side_by_side list_tree floor_tree)
report "against the C floor (median of $floor_runs, side by side)" "$qlane_median" \
  "$floor_median" 1.3

if [ -x /usr/bin/time ]; then
  peak_kib=$(cd "$tree" && /usr/bin/time -f %M ./qlane --list 2>&1 >/dev/null | tail -n 1)
  awk -v k="$peak_kib" 'BEGIN { printf "peak memory: %.1f MiB (target: under 50 MiB)\n", k / 1024 }'
else
  echo "peak memory: unknown (GNU time is not installed)"
fi

# Hostile settings files must not hold the tool: deeply nested brackets and
# a long chain of anchors, each in one module of an otherwise small tree.
rm -rf "$tree/config"
mkdir -p "$tree/config/hostile/brackets" "$tree/config/hostile/anchors"
awk 'BEGIN { n = 200000; printf "x: "; for (i = 0; i < n; i++) printf "["; for (i = 0; i < n; i++) printf "]"; print "" }' \
  >"$tree/config/hostile/brackets/config.yml"
awk 'BEGIN { print "a0: &a0 {name: x}"; for (i = 1; i < 100000; i++) printf "a%d: &a%d {<<: *a%d}\n", i, i, i - 1; print "<<: *a99999" }' \
  >"$tree/config/hostile/anchors/config.yml"
echo "hostile settings files: $(best_of list_tree)s (200,000 nested brackets; 100,000 chained anchors)"
