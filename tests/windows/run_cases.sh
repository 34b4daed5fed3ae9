#!/bin/sh
# Runs every case a Windows test program lists, each in a process of its
# own under wine: run_cases.sh WINE64 PROGRAM. Fails if any case fails, or
# if the program lists none.
wine=$1
program=$2
cases=$("$wine" "$program" | tr -d '\r') || exit 1
[ -n "$cases" ] || { echo "no cases listed"; exit 1; }
status=0
for name in $cases; do
  if "$wine" "$program" "$name"; then
    echo "passed: $name"
  else
    echo "FAILED: $name"
    status=1
  fi
done
exit $status
