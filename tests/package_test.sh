#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks its contents and
# control fields, then extracts it into a throw-away root (it is never
# installed), has systemd verify its units there, and runs the tool and its
# completion scripts from there the way an installed package is found. Ends
# with lintian.
# Usage: package_test.sh BUILD_DIR VERSION
source "$(dirname "$0")/package_kit.bash"
build=$1
version=$2

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$scratch/out/qlane_${version}_amd64.deb

expect_eq "package contents" "drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/qlane/
drwxr-xr-x root/root ./etc/qlane/runners/
-rw-r--r-- root/root ./etc/qlane/runners/python.yml
-rw-r--r-- root/root ./etc/qlane/runners/shell.yml
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/qlane-check@.service
-rw-r--r-- root/root ./lib/systemd/system/qlane-check@.timer
drwxr-xr-x root/root ./opt/
drwxr-xr-x root/root ./opt/qlane/
drwxr-xr-x root/root ./opt/qlane/config/
-rwxr-xr-x root/root ./opt/qlane/qlane
lrwxrwxrwx root/root ./opt/qlane/runners -> /etc/qlane/runners
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
lrwxrwxrwx root/root ./usr/bin/qlane -> /opt/qlane/qlane
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/qlane
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/qlane/
-rw-r--r-- root/root ./usr/share/doc/qlane/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/qlane/copyright
drwxr-xr-x root/root ./usr/share/fish/
drwxr-xr-x root/root ./usr/share/fish/vendor_completions.d/
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/qlane.fish
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/qlane
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/qlane.1.gz
drwxr-xr-x root/root ./usr/share/zsh/
drwxr-xr-x root/root ./usr/share/zsh/vendor-completions/
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_qlane" \
  "$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6, $7, $8 }' | sed 's/ *$//')"

expect_eq "control fields" "Package: qlane
Version: $version
Architecture: amd64
Section: admin
Priority: optional" "$(dpkg-deb -f "$deb" Package Version Architecture Section Priority)"
# URL checks load libcurl on their own, so the package must name it.
expect_match "dependencies" '(^|, )libcurl4 \(>= 7\.87\.0\)(,|$)' "$(dpkg-deb -f "$deb" Depends)"
expect_match "dependencies" '(^|, )libc6 \(>= [0-9.]+\)' "$(dpkg-deb -f "$deb" Depends)"
expect_eq "suggestions" "prometheus-node-exporter" "$(dpkg-deb -f "$deb" Suggests)"
expect_eq "configuration files" "/etc/qlane/runners/python.yml
/etc/qlane/runners/shell.yml" "$(dpkg-deb -I "$deb" conffiles)"

root=$scratch/root
dpkg-deb -x "$deb" "$root" || exit 1

# The units of the timed check, for an instance, as systemd reads them from
# the root, before its links are made to point into it, with the host's
# targets they rely on. A warning fails as an error does; the manual page is
# not installed on the host to be looked up.
mkdir -p "$root/usr/lib/systemd/system"
cp /lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
expect_eq "systemd-analyze verify" "
-- stderr:

-- status 0" "$(outcome systemd-analyze verify --man=no --root="$root" \
  qlane-check@shop.timer qlane-check@shop.service)"
# The command line systemd builds for an instance, from its own dump of the
# units as loaded (test mode, which refuses to run as root): a dashed name
# reaches qlane as typed, and a name with blanks through a drop-in.
unit_command() {
  local as=()
  ((EUID == 0)) && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  SYSTEMD_UNIT_PATH="$root/etc/systemd/system:$root/lib/systemd/system:$root/usr/lib/systemd/system" \
    "${as[@]}" /lib/systemd/systemd --test --system --unit="$1" --log-target=console 2>&1 |
    UNIT="$1:" awk '/^\t-> Unit /{ shown = ($3 == ENVIRON["UNIT"]) }
                shown && /Command Line:|Environment:/ { sub(/^[\t]+/, ""); print }'
}
chmod 755 "$scratch"
dropin=$root/etc/systemd/system/qlane-check@web_shop.service.d
mkdir -p "$dropin"
printf '[Service]\nExecStart=\nExecStart=/usr/bin/qlane --silent -- "Web Shop" check\n' \
  >"$dropin/application.conf"
expect_eq "command line for a dashed name" \
  "Environment: QLANE_METRICS_FILE=/var/lib/qlane/metrics/qlane-web-shop.prom
Environment: QLANE_RESULT_FILE=/var/lib/qlane/check-web-shop.json
Command Line: /usr/bin/qlane --silent -- web-shop check" "$(unit_command qlane-check@web-shop.service)"
expect_eq "command line for a name with blanks" \
  "Environment: QLANE_METRICS_FILE=/var/lib/qlane/metrics/qlane-web_shop.prom
Environment: QLANE_RESULT_FILE=/var/lib/qlane/check-web_shop.json
Command Line: /usr/bin/qlane --silent -- \"Web Shop\" check" "$(unit_command qlane-check@web_shop.service)"

# No step enables the timer; an operator does, for an application.
expect_eq "timer as installed" "disabled" \
  "$(systemctl --root="$root" is-enabled qlane-check@shop.timer)"
systemctl --root="$root" enable qlane-check@shop.timer 2>/dev/null
expect_eq "timer once enabled" "enabled" \
  "$(systemctl --root="$root" is-enabled qlane-check@shop.timer)"

# The links in the package are absolute, as installed; inside the throw-away
# root they are made to point into it.
while IFS= read -r link; do
  target=$(readlink "$link")
  [[ $target == /* ]] && ln -sfn "$root$target" "$link"
done < <(find "$root" -type l)
make_tree "$root/opt/qlane/config"
cd / && check_tree "$root/usr/bin/qlane"

# Each shell finds the completion script where the package put it, through
# its own search rules, and completes through the tool found on PATH.
home=$scratch/home
mkdir -p "$home"
shell_env=(env -i "HOME=$home" "PATH=$root/usr/bin:$PATH" "XDG_DATA_DIRS=$root/usr/share")
expect_eq "bash completion" "complete -F __qlane_complete qlane
shop
Web\\ Shop" "$("${shell_env[@]}" bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  __load_completion qlane && complete -p qlane &&
  COMP_WORDS=(qlane s) COMP_CWORD=1 && __qlane_complete && printf "%s\n" "${COMPREPLY[@]}"
  COMP_WORDS=(qlane W) COMP_CWORD=1 && __qlane_complete && printf "%s\n" "${COMPREPLY[@]}"' 2>&1)"
expect_eq "zsh completion" "_qlane
_qlane is a shell function from $root/usr/share/zsh/vendor-completions/_qlane" \
  "$("${shell_env[@]}" zsh -f -c '
  fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -d "$HOME/zcompdump"
  print -r -- $_comps[qlane]; autoload +X _qlane && whence -v _qlane' \
  zsh "$root/usr/share/zsh/vendor-completions" 2>&1)"
expect_eq "fish completion" "everything	all applications
shop	application Web Shop (shop)
Web Shop	application Web Shop (shop)" "$("${shell_env[@]}" fish -c 'complete -C"qlane "' 2>&1)"

# The copyright file: qlane's licence for every file, and for the tool the
# licences of the libraries linked into it, each name with its text in a
# paragraph of its own.
copyright=$root/usr/share/doc/qlane/copyright
expect_eq "licences in the copyright file" "License: Apache-2.0
License: Apache-2.0 and Expat and GPL-3+ with GCC-exception-3.1 exception
License: Apache-2.0
License: Expat
License: GPL-3+ with GCC-exception-3.1 exception" "$(grep '^License:' "$copyright")"
expect_eq "paragraphs of the copyright file" "Format Upstream-Name Upstream-Contact
Files Copyright License
Files Copyright License Comment
License
License
License" "$(awk -v RS= -F '\n' '{ line = ""
  for (i = 1; i <= NF; i++) if ($i ~ /^[A-Za-z-]+:/) { sub(/:.*/, "", $i); line = line " " $i }
  print substr(line, 2) }' "$copyright")"
expect_eq "blank continuation lines in the copyright file" "" "$(grep -n '^[[:space:]]\+$' "$copyright")"

# Errors and warnings, and among the notes those on hardening, which the
# tool's build flags answer.
expect_eq "lintian" "" "$(lintian --display-info "$deb" 2>&1 |
  awk '!/^running with root/ && !(/^I: / && !/ hardening-/)')"
finish
