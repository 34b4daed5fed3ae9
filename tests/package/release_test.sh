#!/usr/bin/env bash
# The release, made from this tree and checked as each platform's tools and
# users take it: the Debian package (lintian, hardening, Depends), the RPM
# (rpmlint, Requires, where its files land), both payloads unpacked and the
# piped dialogue and the e2e suites run against their programs, the same two
# for arm64 and armhf (their programs run under qemu-user), the Windows
# zip (its texts, a static .exe run under wine through pipes), the source
# tarball (exactly the tracked files, built and tested from an empty
# folder), SHA256SUMS, and a second release made from the tarball under
# another umask, which must give the same bytes.
#
#   tests/package/release_test.sh [BUILD_DIR]
#
# BUILD_DIR (or TRULY_RELEASE_DIR) is where the release is made, build/release
# in this tree unless given: copies in different trees or folders run at
# once. The release files are in BUILD_DIR/dist, which must hold them and
# nothing else; the build's own files beside it are checked too (its compile
# commands). Nothing is installed and no root is needed. Wine runs in its own
# prefix (WINEPREFIX, or ~/.wine), as the windows workflow's tests do, which
# copies running at once share. Exits non-zero on any failure.
# The scripts for bash -c are single-quoted: they expand their arguments.
# shellcheck disable=SC2016
set -u
tree=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TRULY_RELEASE_DIR:-$tree/build/release}}
mkdir -p "$build" && build=$(cd "$build" && pwd)
dist=$build/dist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
passes=0
failures=0

pass() { passes=$((passes + 1)); }
fail() {
  failures=$((failures + 1))
  printf 'FAIL %s\n' "$*"
}
# A check that is a command: passes when it succeeds, its output shown when not.
check() {  # name, command...
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass; else fail "$name"; printf '%s\n' "$out" | head -n 30; fi
}
expect_eq() {  # name, expected, actual
  if [[ "$2" == "$3" ]]; then pass; else fail "$1"; diff <(printf '%s\n' "$2") <(printf '%s\n' "$3"); fi
}
# Steps that the later checks need: stop at once when one fails.
step() {  # what, command...
  local what=$1
  shift
  echo "== $what"
  "$@" >"$work/log" 2>&1 && return
  tail -n 40 "$work/log"
  echo "FAIL $what"
  exit 1
}

# A file an earlier run left in dist must be gone after this one.
mkdir -p "$dist" && : >"$dist/left-by-an-earlier-run"
step "the release, in $build" \
  bash -c 'cd "$1" && cmake --preset release -B "$2" --fresh && cmake --build "$2" --target release' \
  sh "$tree" "$build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$tree/doc/changelog" -S Timestamp)}
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
tarball=truly-random-$version.tar.gz
deb=truly-random_${version}_$(dpkg --print-architecture).deb
rpm=truly-random-$version-1.$(uname -m).rpm
windows=truly-random-$version-windows-x86_64
zip=$windows.zip
# The ARM packages, cross-built: Debian's architecture, RPM's, the qemu-user
# that runs the program, the ELF machine readelf names, the dynamic loader.
arm_targets=("arm64 aarch64 aarch64 AArch64 ld-linux-aarch64.so.1"
  "armhf armv7hl arm ARM ld-linux-armhf.so.3")
arm_packages=()
for target in "${arm_targets[@]}"; do
  read -r debian_arch rpm_arch _ <<<"$target"
  arm_packages+=("truly-random_${version}_$debian_arch.deb" "truly-random-$version-1.$rpm_arch.rpm")
done
dialogue_result='The (truly) random number generated between 1 and 100 was 49.'

# The program of a package: the dialogue through a pipe, then every suite.
run_suites() {  # name, program
  expect_eq "$1: 100 gives 49" "$dialogue_result" \
    "$(printf '100\n\n' | "$2" | sed -n '/^The (truly)/p')"
  local suite
  for suite in pipes terminal editing signals; do
    if bash "$tree/tests/e2e/${suite}_test.sh" "$2" >"$work/suite" 2>&1; then
      pass
    else
      fail "$1: the $suite suite"
      grep -v '^ok' "$work/suite" | tail -n 30
    fi
  done
}
# A hardened dynamic program as Debian builds them: PIE, stack protector,
# fortify, RELRO and BIND_NOW (Debian 12's start files carry no control-flow
# protection, so no program linked on it shows one), needing libc and
# libtinfo alone.
check_program() {  # name, program
  check "$1: hardened" hardening-check --nocfprotection "$2"
  expect_eq "$1: needs libc and libtinfo alone" $'libc.so.6\nlibtinfo.so.6' \
    "$(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)"
}
# The manual page: its version, and rendered without a warning.
check_manual() {  # name, page
  expect_eq "$1: the manual page's version" "\"truly-random $version\"" \
    "$(zcat "$2" | sed -n 's/^\.TH TRULY-RANDOM 1 "[^"]*" \("[^"]*"\).*/\1/p')"
  expect_eq "$1: the manual page renders cleanly" "" \
    "$(MANWIDTH=80 man --warnings -l "$2" 2>&1 >/dev/null)"
}

echo "== the files and their sums"
expect_eq "dist holds the release files and nothing else" \
  "$(printf '%s\n' "$tarball" "$deb" "$rpm" "${arm_packages[@]}" "$zip" SHA256SUMS | LC_ALL=C sort)" \
  "$(cd "$dist" && LC_ALL=C ls -A)"
for file in "$tarball" "$deb" "$rpm" "${arm_packages[@]}" "$zip" SHA256SUMS; do
  check "$file is made" test -f "$dist/$file"
done
expect_eq "SHA256SUMS names every file" \
  "$(printf '%s\n' "$tarball" "$deb" "$rpm" "${arm_packages[@]}" "$zip" | LC_ALL=C sort)" \
  "$(sed 's/^[0-9a-f]\{64\}  //' "$dist/SHA256SUMS" | LC_ALL=C sort)"
check "sha256sum -c SHA256SUMS" bash -c 'cd "$1" && sha256sum --strict -c SHA256SUMS' sh "$dist"
expect_eq "the changelog's latest entry is the version" "$version" \
  "$(dpkg-parsechangelog -l "$tree/doc/changelog" -S Version)"
# The protections hardening-check cannot see in the program: every source
# of it compiled with the whole set, as hardening=+all has it, as standard
# C++20 with warnings as errors. The compile commands must be there, or no
# check below would find anything to complain of.
expect_eq "the release build's compile commands name its sources" \
  "$(cd "$tree" && git ls-files 'src/*.cc' ':!src/*_windows.cc' | sort)" \
  "$(sed -n "s|^ *\"file\": \"$tree/\(.*\)\",*\$|\1|p" "$build/compile_commands.json" | sort)"
for flag in -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection \
  -fcf-protection -ffile-prefix-map="$build"=build -std=c++20 -Werror; do
  expect_eq "every source compiled with $flag" "" \
    "$(grep '"command":' "$build/compile_commands.json" | grep -v -e " $flag " | head -n 3)"
done

echo "== the Debian package"
check "lintian" lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$dist/$deb"
expect_eq "Package, Version, Architecture" \
  "truly-random $version $(dpkg --print-architecture)" \
  "$(dpkg-deb -f "$dist/$deb" Package Version Architecture | sed 's/^[^:]*: //' | paste -sd ' ')"
depends=$(dpkg-deb -f "$dist/$deb" Depends)
if [[ $depends =~ ^libc6\ \([^\)]*\),\ libtinfo6\ \([^\)]*\)$ ]]; then pass; else fail "Depends: $depends"; fi
mkdir "$work/deb"
dpkg-deb -x "$dist/$deb" "$work/deb"
check_program deb "$work/deb/usr/bin/truly-random"
check_manual deb "$work/deb/usr/share/man/man1/truly-random.1.gz"
check "deb: the copyright file" cmp "$tree/doc/copyright" "$work/deb/usr/share/doc/truly-random/copyright"
check "deb: the changes" cmp "$tree/doc/changelog" <(zcat "$work/deb/usr/share/doc/truly-random/changelog.gz")
run_suites deb "$work/deb/usr/bin/truly-random"

echo "== the RPM"
# rpmlint 2.4 as Debian ships it, with its own defaults. What it may say, and
# why a packager would change none of it (doc/packaging.md):
#   E no-signature               signing takes the publisher's key
#   W no-url-tag                 the project has no home page to name yet
#   W invalid-license            its defaults list no licence; MIT is SPDX's
#   W manpage-not-compressed bz2 Fedora, RHEL and openSUSE compress with gzip
#   W no-manual-page-for-binary  2.4's check looks for the section, not the
#                                page's name (the page is there)
check_rpmlint() {  # name, package
  rpmlint "$2" >"$work/rpmlint" 2>&1
  check "$1: rpmlint ran" grep -q '^ *1 packages and 0 specfiles checked' "$work/rpmlint"
  expect_eq "$1: rpmlint says only what it must" "" "$(grep -E '^truly-random[^:]*: [EW]: ' "$work/rpmlint" |
    grep -v -E ': (E: no-signature|W: no-url-tag|W: invalid-license MIT|W: manpage-not-compressed bz2 |W: no-manual-page-for-binary truly-random)')"
}
check_rpmlint rpm "$dist/$rpm"
expect_eq "Name, Version, Release, Arch, License, Prefixes" \
  "truly-random $version 1 $(uname -m) MIT (none)" \
  "$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE} %{PREFIXES}' "$dist/$rpm")"
expect_eq "its description" "$(dpkg-deb -f "$dist/$deb" Description | sed '1d; s/^ //; s/^\.$//')" \
  "$(rpm -qp --qf '%{DESCRIPTION}' "$dist/$rpm")"
expect_eq "Requires: libc and libtinfo, found by rpm" \
  $'libc.so.6()(64bit)\nlibtinfo.so.6()(64bit)' \
  "$(rpm -qp --requires "$dist/$rpm" | grep -v -e '^rpmlib(' -e '^rtld(' -e '^lib[^ ]*([A-Z]')"
expect_eq "the files, where RPM-based systems keep them" "/usr/bin/truly-random
/usr/share/doc/truly-random
/usr/share/doc/truly-random/changelog.gz
/usr/share/licenses/truly-random
/usr/share/licenses/truly-random/LICENSE
/usr/share/man/man1/truly-random.1.gz" "$(rpm -qpl "$dist/$rpm")"
expect_eq "the licence, marked as one" /usr/share/licenses/truly-random/LICENSE \
  "$(rpm -qpL "$dist/$rpm")"
expect_eq "the documentation, marked as such" "/usr/share/doc/truly-random/changelog.gz
/usr/share/man/man1/truly-random.1.gz" "$(rpm -qpd "$dist/$rpm")"
expect_eq "the %changelog's latest entry is this release" "- $version-1" \
  "$(rpm -qp --changelog "$dist/$rpm" | head -n 1 | grep -o -- '- [^ ]*$')"
# The whole of doc/changelog, as rpm shows a %changelog: "* Day Mon DD YYYY
# NAME - VERSION-1", then the entry's items, a blank line after each entry.
rpm_changes() {
  awk '
    /^truly-random \(/ { version = $2; gsub(/[()]/, "", version); items = ""; next }
    /^  \* / { items = items "- " substr($0, 5) "\n"; next }
    /^    / { items = items "  " substr($0, 5) "\n"; next }
    /^ -- / {
      split(substr($0, 5), parts, "  ")
      split(parts[2], day, /[ ,]+/)
      printf "* %s %s %s %s %s - %s-1\n%s\n", day[1], day[3], day[2], day[4], parts[1], version, items
    }' "$1"
}
check "the %changelog is the changelog's, every entry" \
  diff <(rpm_changes "$tree/doc/changelog") <(rpm -qp --changelog "$dist/$rpm")
mkdir "$work/rpm"
(cd "$work/rpm" && rpm2cpio "$dist/$rpm" | cpio -idm --quiet)
check "rpm: the Debian package's program" cmp "$work/deb/usr/bin/truly-random" "$work/rpm/usr/bin/truly-random"
check_program rpm "$work/rpm/usr/bin/truly-random"
check_manual rpm "$work/rpm/usr/share/man/man1/truly-random.1.gz"
check "rpm: the licence" cmp "$tree/LICENSE" "$work/rpm/usr/share/licenses/truly-random/LICENSE"
check "rpm: the changes" cmp "$tree/doc/changelog" <(zcat "$work/rpm/usr/share/doc/truly-random/changelog.gz")
run_suites rpm "$work/rpm/usr/bin/truly-random"

# The ARM packages: checked as the amd64 ones are, their programs built for
# the target's processor and run under qemu-user, with the target's libraries
# from the multiarch folders (as installed beside the host's, where the
# target's loader looks for them). On ARM the stack protector's guard is the
# dynamic loader's, so the programs need the loader by name too.
for target in "${arm_targets[@]}"; do
  read -r debian_arch rpm_arch qemu machine loader <<<"$target"
  arm_deb=truly-random_${version}_$debian_arch.deb
  arm_rpm=truly-random-$version-1.$rpm_arch.rpm
  echo "== the $debian_arch packages"
  [[ -f $dist/$arm_deb && -f $dist/$arm_rpm ]] || continue
  check "$debian_arch: lintian" \
    lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$dist/$arm_deb"
  expect_eq "$debian_arch: Package, Version, Architecture" "truly-random $version $debian_arch" \
    "$(dpkg-deb -f "$dist/$arm_deb" Package Version Architecture | sed 's/^[^:]*: //' | paste -sd ' ')"
  arm_depends=$(dpkg-deb -f "$dist/$arm_deb" Depends)
  if [[ $arm_depends =~ ^libc6\ \([^\)]*\),\ libtinfo6\ \([^\)]*\)$ ]]; then
    pass
  else
    fail "$debian_arch: Depends: $arm_depends"
  fi
  mkdir "$work/$debian_arch"
  dpkg-deb -x "$dist/$arm_deb" "$work/$debian_arch"
  program=$work/$debian_arch/usr/bin/truly-random
  expect_eq "$debian_arch: the program is for $machine" "$machine" \
    "$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')"
  # hardening-check cannot disassemble an ARM program with the host's
  # objdump, so it cannot see stack clash protection there (it says
  # "unknown"): the compile commands below show it instead.
  check "$debian_arch: hardened" hardening-check --nocfprotection "$program"
  expect_eq "$debian_arch: its loader" "/lib/$loader" \
    "$(readelf -l "$program" | sed -n 's|.*\[Requesting program interpreter: \(.*\)\]|\1|p')"
  expect_eq "$debian_arch: needs libc, libtinfo and the loader alone" \
    "$(printf '%s\n' "$loader" libc.so.6 libtinfo.so.6)" \
    "$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)"
  for flag in -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection \
    -ffile-prefix-map="$build/cross-$debian_arch"=build -std=c++20 -Werror; do
    expect_eq "$debian_arch: every source compiled with $flag" "" \
      "$(grep '"command":' "$build/cross-$debian_arch/compile_commands.json" | grep -v -e " $flag " | head -n 3)"
  done
  check_manual "$debian_arch" "$work/$debian_arch/usr/share/man/man1/truly-random.1.gz"
  check "$debian_arch: the copyright file" \
    cmp "$tree/doc/copyright" "$work/$debian_arch/usr/share/doc/truly-random/copyright"
  check_rpmlint "$rpm_arch" "$dist/$arm_rpm"
  expect_eq "$rpm_arch: Name, Version, Release, Arch, License, Prefixes" \
    "truly-random $version 1 $rpm_arch MIT (none)" \
    "$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE} %{PREFIXES}' "$dist/$arm_rpm")"
  # rpm marks a 64-bit program's needs as such, a 32-bit one's not at all.
  marks=""
  [[ $rpm_arch == aarch64 ]] && marks="()(64bit)"
  expect_eq "$rpm_arch: Requires: libc, libtinfo and the loader, found by rpm" \
    "$(printf "%s$marks\n" "$loader" libc.so.6 libtinfo.so.6)" \
    "$(rpm -qp --requires "$dist/$arm_rpm" | grep -v -e '^rpmlib(' -e '^rtld(' -e '([A-Z]')"
  expect_eq "$rpm_arch: the files, as the amd64 RPM's" "$(rpm -qpl "$dist/$rpm")" "$(rpm -qpl "$dist/$arm_rpm")"
  mkdir "$work/$rpm_arch"
  (cd "$work/$rpm_arch" && rpm2cpio "$dist/$arm_rpm" | cpio -idm --quiet)
  check "$rpm_arch: the $debian_arch package's program" cmp "$program" "$work/$rpm_arch/usr/bin/truly-random"
  check "$rpm_arch: the licence" cmp "$tree/LICENSE" "$work/$rpm_arch/usr/share/licenses/truly-random/LICENSE"
  # The program under qemu-user: the dialogue through a pipe, and the pipes
  # suite's exact bytes and statuses.
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$(command -v "qemu-$qemu-static")" "$program" \
    >"$work/$debian_arch/run"
  chmod +x "$work/$debian_arch/run"
  expect_eq "$debian_arch: 100 gives 49 under qemu-$qemu" "$dialogue_result" \
    "$(printf '100\n\n' | "$work/$debian_arch/run" | sed -n '/^The (truly)/p')"
  check "$debian_arch: the pipes suite under qemu-$qemu" \
    bash "$tree/tests/e2e/pipes_test.sh" "$work/$debian_arch/run"
done

echo "== the Windows zip"
expect_eq "the zip's files" "$windows/truly-random.exe
$windows/README.txt
$windows/LICENSE.txt" "$(unzip -Z1 "$dist/$zip")"
check "README.txt: the Windows user's, doc/README-windows.txt with CR LF" \
  cmp <(sed 's/$/\r/' "$tree/doc/README-windows.txt") <(unzip -p "$dist/$zip" "$windows/README.txt")
check "LICENSE.txt: LICENSE with CR LF" \
  cmp <(sed 's/$/\r/' "$tree/LICENSE") <(unzip -p "$dist/$zip" "$windows/LICENSE.txt")
expect_eq "no extra fields (owners, Unix times)" "" \
  "$(zipinfo -v "$dist/$zip" | grep 'length of extra field' | grep -v ' 0 bytes')"
expect_eq "every time the changelog's" "$(date -u -d "@$epoch" '+%Y%m%d.%H%M%S')" \
  "$(zipinfo -T -l "$dist/$zip" | awk '/^-/ { print $8 }' | sort -u)"
mkdir "$work/zip"
unzip -q "$dist/$zip" -d "$work/zip"
exe=$work/zip/$windows/truly-random.exe
expect_eq "static: it needs only Windows' own DLLs" $'KERNEL32.dll\nmsvcrt.dll' \
  "$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | sort)"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
step "wine's prefix" "$wine" wineboot --init
printf '#!/bin/sh\nexec %q %q "$@"\n' "$wine" "$exe" >"$work/zip/run"
chmod +x "$work/zip/run"
expect_eq "zip: 100 gives 49 under wine" "$dialogue_result" \
  "$(printf '100\n\n' | timeout 300 "$work/zip/run" | tr -d '\r' | sed -n '/^The (truly)/p')"
check "zip: the pipes suite under wine" \
  env TRULY_E2E_WINE=1 bash "$tree/tests/e2e/pipes_test.sh" "$work/zip/run"

echo "== the source tarball"
expect_eq "the tracked files, git's own left out, under one folder" \
  "$(git -C "$tree" ls-files -- ':(exclude,glob)**/.git*' | sed "s,^,truly-random-$version/,")" \
  "$(tar -tzf "$dist/$tarball")"
expect_eq "root's, at the changelog's time, modes 644 or 755" "0/0 $stamp" \
  "$(TZ=UTC tar -tvzf "$dist/$tarball" --full-time |
    awk '{ print ($1 == "-rw-r--r--" || $1 == "-rwxr-xr-x" ? "" : $1 " ") $2 " " $4 " " $5 }' | sort -u)"
mkdir "$work/source"
tar -xzf "$dist/$tarball" -C "$work/source"
source=$work/source/truly-random-$version
# The same release from the tarball's files, tracked as git tracked them
# here, under umask 027: the same bytes.
step "the release again, from the tarball, under umask 027" \
  bash -c 'cd "$1" && git init -q && git add -A && umask 027 && cmake --workflow --preset release' \
  sh "$source"
expect_eq "the release from the tarball: the same files in dist" "$(cd "$dist" && LC_ALL=C ls -A)" \
  "$(cd "$source/build/release/dist" && LC_ALL=C ls -A)"
for file in "$tarball" "$deb" "$rpm" "${arm_packages[@]}" "$zip" SHA256SUMS; do
  check "the same $file from the tarball" cmp "$dist/$file" "$source/build/release/dist/$file"
done
# The package workflow makes the same Debian package, under that umask too,
# whose modes cpack would take for the package's folders. (The ar archive
# around its members has the umask's modes, which the release sets.)
step "the package workflow, from the tarball, under umask 027" \
  bash -c 'cd "$1" && umask 027 && cmake --workflow --preset package' sh "$source"
for member in control.tar.gz data.tar.gz; do
  check "the package workflow's $member is the release's" \
    cmp <(ar p "$source/build/package/$deb" $member) <(ar p "$dist/$deb" $member)
done
step "the README's Quick start, from the tarball" \
  bash -c 'cd "$1" && cmake --workflow --preset test' sh "$source"
pass
# An edit of doc/changelog alone reaches the package at the next build, in a
# folder that has already made one, without configuring it by hand: the
# Debian package's changes and the RPM's %changelog both. Packed with
# SOURCE_DATE_EPOCH set, the package's times are that one's.
sed -i '3i\  * One more change.' "$source/doc/changelog"
step "the package built again, after an edit of doc/changelog" \
  bash -c 'cd "$1" && cmake --build --preset package &&
    SOURCE_DATE_EPOCH=1700000000 cpack --preset package' sh "$source"
expect_eq "packed with SOURCE_DATE_EPOCH set, every time its" "2023-11-14 22:13:20" \
  "$(dpkg-deb --fsys-tarfile "$source/build/package/$deb" | TZ=UTC tar -tv --full-time |
    awk '{ print $4 " " $5 }' | sort -u)"
check "the package's changes, after an edit of doc/changelog" cmp "$source/doc/changelog" \
  <(dpkg-deb --fsys-tarfile "$source/build/package/$deb" |
    tar -xO ./usr/share/doc/truly-random/changelog.gz | zcat)
check "the RPM's %changelog, after an edit of doc/changelog" \
  grep -qx -- '- One more change.' "$source/build/package/rpm_changelog"
# With SOURCE_DATE_EPOCH set, the release's times are that one's, the
# tarball's and the zip's as the packages'.
step "the release again, with SOURCE_DATE_EPOCH set" \
  bash -c 'cd "$1" && SOURCE_DATE_EPOCH=1700000000 cmake --build --preset release' sh "$source"
expect_eq "with SOURCE_DATE_EPOCH set, the tarball's times" "2023-11-14 22:13:20" \
  "$(TZ=UTC tar -tvzf "$source/build/release/dist/$tarball" --full-time | awk '{ print $4 " " $5 }' | sort -u)"
expect_eq "with SOURCE_DATE_EPOCH set, the zip's times" "20231114.221320" \
  "$(zipinfo -T -l "$source/build/release/dist/$zip" | awk '/^-/ { print $8 }' | sort -u)"

echo "release: $passes passed, $failures failed"
((failures == 0))
