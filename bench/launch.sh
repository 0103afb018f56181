#!/usr/bin/env bash
# Measures what launching scripts costs qlane.
#
#  1. 500 modules whose start script does nothing: "qlane everything start"
#     against a plain shell loop that runs the same 500 scripts.
#     Target: qlane within 1.15 times the loop.
#  2. One script that writes 100 MB, against cat of the same bytes into a
#     pipe: captured by the launch alone (bench/launch_capture, built here
#     with -DQLANE_BENCH=ON; target: within 2 times), and captured and drawn
#     by "qlane big start m" (the report's share shown for comparison).
#
# Each side runs several times and the best time counts, so that a passing
# hiccup of the machine does not decide the result.
#
# Usage: bench/launch.sh   (QLANE=path/to/qlane, default build/qlane;
#                           RUNS=N rounds per side, default 5;
#                           CAPTURE=path/to/launch_capture to skip its build)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.bash
runs=${RUNS:-5}
qlane=$(qlane_binary)
capture=${CAPTURE:-build-bench/launch_capture}
if [[ -z ${CAPTURE:-} ]]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLANE_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null && cmake --build build-bench -j"$(nproc)" --target launch_capture >/dev/null
fi

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

cp "$qlane" "$tree/qlane"
mkdir -p "$tree/runners"
printf 'name: Shell Script\nextension: .sh\nrunner: sh %%v\n' >"$tree/runners/shell.yml"

# 1. Many trivial launches.
for i in $(seq -w 1 500); do
  mkdir -p "$tree/config/many/m$i"
  printf 'exit 0\n' >"$tree/config/many/m$i/start.sh"
done
shell_loop() {
  for script in "$tree"/config/many/*/start.sh; do
    sh "$script" </dev/null >/dev/null 2>&1
  done
}
qlane_many() { (cd "$tree" && ./qlane many start); }
report "500 launches" "$(best_of qlane_many)" "$(best_of shell_loop)" 1.15

# 2. One big output, in lines of 1 MiB so that printing it back stays cheap.
rm -rf "$tree/config/many"
mkdir -p "$tree/config/big/m"
head -c 1048575 /dev/zero | tr '\0' x >"$tree/line"
echo >>"$tree/line"
for i in $(seq 1 100); do cat "$tree/line"; done >"$tree/data"
printf 'cat %s\n' "$tree/data" >"$tree/config/big/m/start.sh"
cat_into_pipe() { cat "$tree/data" | cat >/dev/null; }
capture_big() { "$capture" "$tree/config/big/m/start.sh" 'sh %v'; }
qlane_big() { (cd "$tree" && ./qlane big start m); }
baseline=$(best_of cat_into_pipe)
report "100 MB capture" "$(best_of capture_big)" "$baseline" 2
report "100 MB through the report" "$(best_of qlane_big)" "$baseline" -
