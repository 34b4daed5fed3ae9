#!/usr/bin/env bash
# Sets the program against the plain C reference (bench/reference.c), built
# with the same compiler, for one piped run of each:
#   printf '100\n\n' | PROGRAM
# and prints instructions (valgrind's callgrind: a count, stable on a noisy
# machine), peak resident memory (GNU time, the least of five runs), heap
# allocations (valgrind's summary) and binary size, with the ratios
# program / reference. Both builds of the program are measured: the default,
# linked statically, and the same code linked dynamically (preset `dynamic`).
#
# Usage: bench/compare.sh    (after `cmake --workflow --preset default`)
set -euo pipefail
cd "$(dirname "$0")/.."
static=build/default/truly-random
dynamic=build/dynamic/truly-random
[[ -x $static ]] || cmake --workflow --preset default >/dev/null
cmake --preset dynamic >/dev/null && cmake --build --preset dynamic >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reference=$work/reference
"${CC:-gcc}" -std=c11 -O2 -o "$reference" bench/reference.c

run() { printf '100\n\n' | "$@" >/dev/null; }

instructions() {
  run valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$1" 2>"$work/log"
  sed -n 's/.*Collected : *//p' "$work/log"
}

peak_kib() {
  local best="" kib
  for _ in 1 2 3 4 5; do
    run /usr/bin/time -f %M -o "$work/time" "$1"
    kib=$(cat "$work/time")
    if [[ -z $best || $kib -lt $best ]]; then best=$kib; fi
  done
  echo "$best"
}

# valgrind cannot see the allocations of a statically linked program (its
# malloc is not the shared one that valgrind replaces), so none is given for
# the static build; tests/allocation_test.cc counts the program's own.
allocations() {
  if ! ldd "$1" >/dev/null 2>&1; then echo "-"; return; fi
  run valgrind "$1" 2>"$work/log"
  sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/log" | tr -d ,
}

size_of() { stat -c %s "$1"; }

ratio() {
  [[ $1 == - ]] && { echo -; return; }
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b == 0 ? (a == 0 ? 1 : 0) : a / b) }'
}

format='%-20s %12s %12s %12s %10s %10s\n'
printf "$format" "" static dynamic reference static/ref dynamic/ref
for measure in instructions peak_kib allocations size_of; do
  s=$($measure "$static")
  d=$($measure "$dynamic")
  r=$($measure "$reference")
  case $measure in
    instructions) name="instructions" ;;
    peak_kib) name="peak memory (KiB)" ;;
    allocations) name="heap allocations" ;;
    size_of) name="binary size (bytes)" ;;
  esac
  printf "$format" "$name" "$s" "$d" "$r" "$(ratio "$s" "$r")" "$(ratio "$d" "$r")"
done
