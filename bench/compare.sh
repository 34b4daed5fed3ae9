#!/usr/bin/env bash
# Sets both builds of the program against the plain C reference
# (bench/reference.c), each beside the reference linked the same way, for
# one piped run:
#   printf '100\n\n' | PROGRAM
#   - the default build, a static PIE, beside the reference as a static PIE;
#   - the packaged build (preset `package`: dynamic, Debian's flags), beside
#     the reference linked dynamically with the same flags.
# It prints instructions (valgrind's callgrind: a count, stable on a noisy
# machine), peak resident memory (GNU time, the least of five runs), wall
# time (RUNS runs in all, 600 unless set; see wall_us), heap allocations (valgrind's
# summary, dynamic builds only) and file size (stripped), with the ratios
# program / reference.
#
# Usage: bench/compare.sh    (needs valgrind, GNU time and dpkg-dev)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-600}
cmake --workflow --preset default >/dev/null
cmake --preset package >/dev/null && cmake --build --preset package >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The reference, compiled as the program is in each build.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
"${CC:-gcc}" -std=c11 -O2 -fPIE -fstack-protector-strong -static-pie \
  -o "$work/reference-static" bench/reference.c
# shellcheck disable=SC2046 # the flags are words
"${CC:-gcc}" -std=c11 $(flags CPPFLAGS) $(flags CFLAGS) -fstack-clash-protection \
  -fcf-protection $(flags LDFLAGS) -Wl,--as-needed -o "$work/reference-dynamic" \
  bench/reference.c
# Sizes are of stripped files, as installed.
for build in default package; do
  strip -o "$work/truly-random-$build" "build/$build/truly-random"
done
strip "$work/reference-static" "$work/reference-dynamic"

printf '100\n\n' >"$work/input"
run() { "$@" <"$work/input" >/dev/null; }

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

# Microseconds a run: the median of 15 batches of $runs / 15 runs, each run
# started afresh. The four programs' batches take turns, so that a change in
# the machine's load falls on all of them alike.
declare -A wall
measure_wall() {
  local batch=$((runs / 15)) program start end i
  for program in "$@"; do run "$program"; done  # page cache warmed
  for ((round = 0; round < 15; round++)); do
    for program in "$@"; do
      start=$EPOCHREALTIME
      for ((i = 0; i < batch; i++)); do run "$program"; done
      end=$EPOCHREALTIME
      wall[$program]+="$(awk -v s="$start" -v e="$end" -v n="$batch" \
        'BEGIN { printf "%.0f", (e - s) * 1e6 / n }') "
    done
  done
}
wall_us() { tr ' ' '\n' <<<"${wall[$1]}" | sed '/^$/d' | sort -n | sed -n 8p; }

# valgrind cannot see the allocations of a statically linked program (its
# malloc is not the shared one that valgrind replaces); tests/
# allocation_test.cc counts the program's own.
allocations() {
  if ! readelf -d "$1" | grep -q NEEDED; then echo "-"; return; fi
  run valgrind "$1" 2>"$work/log"
  sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/log" | tr -d ,
}

size_of() { stat -c %s "$1"; }

ratio() {
  [[ $1 == - ]] && { echo -; return; }
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b == 0 ? (a == 0 ? 1 : 0) : a / b) }'
}

measure_wall "$work/truly-random-default" "$work/reference-static" \
  "$work/truly-random-package" "$work/reference-dynamic"

format='%-22s %12s %12s %8s %12s %12s %8s\n'
printf "$format" "" static-pie reference ratio packaged reference ratio
printf "$format" "" "(default)" "static-pie" "" "(dynamic)" "dynamic" ""
for measure in instructions peak_kib wall_us allocations size_of; do
  s=$($measure "$work/truly-random-default")
  rs=$($measure "$work/reference-static")
  d=$($measure "$work/truly-random-package")
  rd=$($measure "$work/reference-dynamic")
  case $measure in
    instructions) name="instructions" ;;
    peak_kib) name="peak memory (KiB)" ;;
    wall_us) name="wall time (us a run)" ;;
    allocations) name="heap allocations" ;;
    size_of) name="file size (bytes)" ;;
  esac
  printf "$format" "$name" "$s" "$rs" "$(ratio "$s" "$rs")" "$d" "$rd" "$(ratio "$d" "$rd")"
done
