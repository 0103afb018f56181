#!/usr/bin/env bash
# Installs the build into a throw-away prefix as a release and runs the
# installed tool through a link, as an operator calls it, on a tree inside
# that prefix. Usage: install_test.sh BUILD_DIR
source "$(dirname "$0")/package_kit.bash"
build=$1

prefix=$scratch/opt/qlane
announced=$(cmake --install "$build" --prefix "$prefix" --config Release) ||
  { printf '%s\n' "$announced"; exit 1; }
# What the install prints names each file as the operator will find it.
expect_eq "the tool as announced" "-- Installing: $prefix/qlane" \
  "$(grep -Fx -- "-- Installing: $prefix/qlane" <<<"$announced")"
expect_eq "paths announced with a ./ in them" "" "$(grep -F /./ <<<"$announced")"
expect_eq "installed files" ".
./config
./qlane
./runners
./runners/python.yml
./runners/shell.yml
./share
./share/bash-completion
./share/bash-completion/completions
./share/bash-completion/completions/qlane
./share/fish
./share/fish/vendor_completions.d
./share/fish/vendor_completions.d/qlane.fish
./share/man
./share/man/man1
./share/man/man1/qlane.1
./share/zsh
./share/zsh/vendor-completions
./share/zsh/vendor-completions/_qlane" "$(cd "$prefix" && find . | LC_ALL=C sort)"
expect_eq "symbol table of the released tool" "" "$(readelf -S "$prefix/qlane" | grep -F .symtab)"

mkdir "$scratch/bin"
ln -s "$prefix/qlane" "$scratch/bin/qlane"
make_tree "$prefix/config"
cd / && check_tree "$scratch/bin/qlane"
finish
