#!/usr/bin/env bash
# The program and its unit tests cross-built for another processor with
# Debian's g++-TRIPLET and the project's own flags (warnings as errors),
# the unit tests run under qemu-user through CTest, then the pipes,
# terminal, editing and resize suites run on the emulated program.
#
#   tests/cross/run.sh ARCH      ARCH: arm64 armhf i386 ppc64el s390x mips64el
#
# As root it installs what it needs first: the cross compiler, qemu-user,
# and the target's libraries from Debian's multiarch packages (for s390x and
# mips64el, whose libc6 multiarch cannot install beside the host's here,
# the packages are unpacked into build/cross-ARCH/root instead), and lets
# the kernel run the target's programs through qemu (binfmt_misc), which
# GoogleTest's death tests need, as they start the test program again.
# Exits non-zero on any failure.
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
arch=${1:?usage: tests/cross/run.sh ARCH}
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf qemu=arm ;;
  i386) triplet=i686-linux-gnu qemu=i386 ;;
  ppc64el) triplet=powerpc64le-linux-gnu qemu=ppc64le ;;
  s390x) triplet=s390x-linux-gnu qemu=s390x ;;
  mips64el) triplet=mips64el-linux-gnuabi64 qemu=mips64el ;;
  *) echo "tests/cross/run.sh: no cross build for $arch" >&2; exit 2 ;;
esac
build=$tree/build/cross-$arch
root=""
case $arch in s390x | mips64el) root=$build/root ;; esac
libraries=(libncurses-dev libgtest-dev libstdc++6)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

# What the build needs from the host, and the target's libraries.
if ((EUID == 0)); then
  export DEBIAN_FRONTEND=noninteractive
  missing=()
  for package in "g++-$triplet" qemu-user-static binfmt-support locales; do
    installed "$package" || missing+=("$package")
  done
  if [[ -z $root ]]; then
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
    for package in "${libraries[@]}"; do
      installed "$package:$arch" || missing+=("$package:$arch")
    done
  fi
  if ((${#missing[@]})); then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  # binfmt_misc, mounted where the sandbox has not, with qemu's entry on.
  [[ -e /proc/sys/fs/binfmt_misc/register ]] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || true
  [[ $arch == i386 ]] || update-binfmts --enable "qemu-$qemu" || true
fi

# The target's own packages unpacked into a folder, where multiarch cannot
# install them: its C library (the loader, and the conversion modules a
# static program loads for EUC-JP), ncurses and GoogleTest, the C++
# runtime. The target's glibc rejects the host's compiled locales when its
# byte order differs; it finds big-endian ones made here under the folder,
# where qemu looks first (-L).
if [[ -n $root && ! -e $root/.unpacked ]]; then
  rm -rf "$root" && mkdir -p "$root/debs"
  dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  apt-get update -q >/dev/null
  (cd "$root/debs" && apt-get download -q \
    "libc6:$arch" "libc6-dev:$arch" "libtinfo6:$arch" "libncurses6:$arch" \
    "libncursesw6:$arch" "libncurses-dev:$arch" "libgtest-dev:$arch" \
    "libstdc++6:$arch" "libgcc-s1:$arch")
  for deb in "$root"/debs/*.deb; do dpkg -x "$deb" "$root"; done
  # Links to absolute paths point into the folder, as they would on the
  # target (qemu follows a link's target as the host's path).
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$root$target" "$link"
  done < <(find "$root" -type l -lname '/*' -print0)
  touch "$root/.unpacked"
fi
if [[ $arch == s390x ]]; then
  if [[ ! -e $root/usr/lib/locale/C.utf8/LC_CTYPE ]]; then
    mkdir -p "$root/usr/lib/locale"
    localedef --big-endian -i C -f UTF-8 --no-archive "$root/usr/lib/locale/C.utf8" ||
      [[ -e $root/usr/lib/locale/C.utf8/LC_CTYPE ]]
  fi
  # The tests make their own locales with localedef: made big-endian too.
  mkdir -p "$build/bin"
  printf '#!/bin/sh\nexec /usr/bin/localedef --big-endian "$@"\n' >"$build/bin/localedef"
  chmod +x "$build/bin/localedef"
  export PATH=$build/bin:$PATH
fi

# What runs the target's programs: qemu with the target's root, if any.
# The program itself is started through a link named truly-random, so that
# the suites find it by name (pgrep -x) as they find the native program.
# The root goes in QEMU_LD_PREFIX rather than -L, so that a program the
# tests start again through binfmt_misc (a death test) finds it too.
mkdir -p "$build/emulated/qemu"
qemu_binary=$(command -v "qemu-$qemu-static")
prefix=":"
[[ -z $root ]] || prefix="export QEMU_LD_PREFIX=$(printf %q "$root")"
printf '#!/bin/sh\n%s\nexec %q "$@"\n' "$prefix" "$qemu_binary" >"$build/emulated/run"
chmod +x "$build/emulated/run"
ln -sf "$qemu_binary" "$build/emulated/qemu/truly-random"

echo "== $arch: the program and the unit tests, built with $triplet-g++"
cmake --preset "cross-$arch" -D TRULY_TARGET_ROOT="$root" -D TRULY_EMULATOR="$build/emulated/run" >"$build/configure.log" ||
  { cat "$build/configure.log"; exit 1; }
grep -e 'The program:' "$build/configure.log"
cmake --build --preset "cross-$arch"
file -b "$build/truly-random"
printf '#!/bin/sh\n%s\nexec %q %q "$@"\n' "$prefix" "$build/emulated/qemu/truly-random" \
  "$build/truly-random" >"$build/emulated/truly-random"
chmod +x "$build/emulated/truly-random"

# Where qemu-user differs from the kernel, the cases that would see it are
# passed over by name, each with the reason; the rest run.
excluded=()
pass_over() {  # test name (a CTest regular expression), why
  excluded+=("$1")
  printf 'passed over under qemu-%s: %s (%s)\n' "$qemu" "$1" "$2"
}
ctest_excluded=""
join_excluded() { local IFS='|'; ctest_excluded="${excluded[*]}"; }

# /proc/PID/syscall names the host's system call that qemu makes for the
# target's (ppoll is 271 on x86-64, 73 on arm64): a test that waits until
# the program is in poll() by that number never sees it there.
pass_over 'TerminalPosix\.WaitsForANonBlockingOutput' \
  "/proc/PID/syscall holds the host's system call numbers under qemu-user"

echo "== $arch: the unit tests under qemu-$qemu"
join_excluded
ctest --preset "cross-$arch" -E "^(e2e|model|bench)\\.${ctest_excluded:+|$ctest_excluded}"

echo "== $arch: the suites on the program under qemu-$qemu"
prog=$build/emulated/truly-random
result=$(printf '100\n\n' | "$prog" | sed -n '/^The (truly)/p')
if [[ $result != "The (truly) random number generated between 1 and 100 was 49." ]]; then
  echo "FAIL $arch: 100 gave: $result"
  exit 1
fi
status=0
for suite in pipes terminal editing resize; do
  echo "-- $suite"
  TRULY_QEMU=$qemu bash "$tree/tests/e2e/${suite}_test.sh" "$prog" || status=1
done
exit "$status"
