#!/usr/bin/env bash
# The program through pipes: for each input, the exact bytes on standard
# output and the exit status.
# The inputs are written as printf formats, for their escapes:
# shellcheck disable=SC2059
set -u
prog=${1:?usage: pipes_test.sh PROGRAM}
failures=0
passes=0
skipped=()

# What standard output holds for a run that reports `max` and `result`.
dialogue() {
  printf 'The random number will be between one and a number.\n'
  printf 'What do you want the max number to be?  \n'
  printf 'The (truly) random number generated between 1 and %s was %s.\n\n' "$1" "$2"
  printf 'Hit enter to quit.  '
}

check() {  # name, expected stdout, expected status, actual stdout, status
  if [[ "$4" == "$2" && "$5" == "$3" ]]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    printf 'FAIL %s: status %s (want %s)\n' "$1" "$5" "$3"
    diff <(printf '%s' "$2" | od -c) <(printf '%s' "$4" | od -c) | head -n 20
  fi
}

# Runs the program on `input` (printf format) and checks it against the
# dialogue for `max` and `result`.
case_() {  # name, input, max, result
  local out status
  out=$(printf -- "$2" | "$prog"; echo "~$?")
  status=${out##*~}
  out=${out%~*}
  check "$1" "$(dialogue "$3" "$4")" 0 "$out" "$status"
}

case_ "100, then Enter"              '100\n\n'          100 49
case_ "end of input at the key"      '100\n'            100 49
case_ "end of input inside the line" '100'              100 49
case_ "end of input at once"         ''                 0 0
case_ "empty lines first"            '\n\n  \t\n42\n\n' 42 20
case_ "hexadecimal and CR LF"        '0x64\r\n\n'       100 49
case_ "octal, lone CR"               '017\rx'           15 6
case_ "0 then 8"                     '08\n\n'           0 0
case_ "text after the number"        '12abc\n\n'        12 5
case_ "no number"                    'abc\n\n'          0 0
case_ "sign apart from the number"   '- 5\n\n'          0 0
case_ "negative"                     '-100\n\n'         -100 49
case_ "sign before a prefix"         '-0x10\n\n'        -16 7
case_ "wraps past 32767"             '40000\n\n'        -25536 12705
case_ "wraps to the lowest value"    '32768\n\n'        -32768 16303
case_ "wraps to 0"                   '65536\n\n'        0 0
case_ "a maximum of 1"               '1\n\n'            1 0
case_ "a fraction"                   '3.9\n\n'          3 0

# Each line holds at most 512 characters, as a typed one does: 600 blanks
# leave no room for the 42 after them, so the number comes from the next line.
case_ "a long blank line"  "$(printf '%600s' '')42\\n7\\n"  7 2
case_ "511 blanks, then 42" "$(printf '%511s' '')42\\n"     4 1

out=$(printf '100\n\n' | "$prog" --help -x 5; echo "~$?")
check "the command line is ignored" "$(dialogue 100 49)" 0 "${out%~*}" "${out##*~}"

out=$("$prog" </dev/null; echo "~$?")
check "input from /dev/null" "$(dialogue 0 0)" 0 "${out%~*}" "${out##*~}"

# What the program does not use stays unread for whatever runs next. A CR LF
# is one line end, also when the final key is its CR: the next reader starts
# after the LF.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
leftover_case() {  # name, the file (printf format), what is left in it
  local out
  printf -- "$2" >"$tmp/in"
  out=$({ "$prog" >/dev/null; cat; } <"$tmp/in"; echo "~$?")
  check "$1" "$3" 0 "${out%~*}" "${out##*~}"
}
leftover_case "unused input is left for the next reader" '100\n\nrest\n' $'rest\n'
leftover_case "a single byte left for the next reader"   '100\n\nZ'      Z
leftover_case "the key after a CR LF"                    '42\r\nxREST'   REST
leftover_case "the key is the CR of a CR LF"             '42\n\r\nREST' REST
# The same with the LF in the next block the program reads (4096 bytes).
leftover_case "a CR LF split between two reads" \
  "$(printf '\\n%.0s' $(seq 4093))5\\n\\r\\nREST" REST

# The same past 2 GiB, where the program finds the file (dd leaves the
# shared offset there): with a 32-bit off_t the program could not tell
# where it is (EOVERFLOW), would take the file for one it cannot seek in,
# and leave the LF for the next reader. The file is sparse: only its last
# blocks take room.
truncate -s 3G "$tmp/large"
printf -- "$(printf '\\n%.0s' $(seq 4093))5\\n\\r\\nREST" >>"$tmp/large"
out=$({ dd bs=1M skip=3072 count=0 status=none; "$prog" >/dev/null; cat; } <"$tmp/large"; echo "~$?")
check "a CR LF split between two reads, past 2 GiB" REST 0 "${out%~*}" "${out##*~}"
rm -f "$tmp/large"

# Input used up to its end, the last block ending with the final key's CR
# (the LF that may follow is looked for, and there is none), leaves the next
# reader at the end: what is added to the file afterwards is read whole.
printf -- "$(printf '\\n%.0s' $(seq 4096))5\\n\\r" >"$tmp/in"
out=$({ "$prog" >/dev/null; printf MORE >>"$tmp/in"; cat; } <"$tmp/in"; echo "~$?")
check "a file used up to a CR in the last block" MORE 0 "${out%~*}" "${out##*~}"

under_wine() { [[ -n ${TRULY_E2E_WINE:-} ]]; }

# A file's bytes in hexadecimal, so that a NUL (which a command substitution
# drops) counts as much as any other byte.
bytes() { od -An -tx1 -v | tr -d ' \n'; }

# A stream that fails for good is a failure, as for cat: status 1 and one
# line on standard error naming the program, the stream and the error, in
# the system's words (on Windows, under wine, wine's in the C locale's
# English), byte for byte. An error the system has no words for is given by
# its number: a packet socket bound to no interface fails every write with
# ENXIO, which wine makes ERROR_NO_SUCH_DEVICE (433), a code without text in
# its tables. Such a socket needs CAP_NET_RAW; without it the case is left
# out.
on_packet_socket() {  # runs the command with a packet socket as stdout
  perl -MSocket -e 'socket(my $s, 17, SOCK_RAW, 0) or exit 125;  # AF_PACKET
      open(STDOUT, ">&", $s) or die "dup: $!";
      exec { $ARGV[0] } @ARGV or die "exec: $!"' "$@"
}
for target in /dev/full closed "a packet socket"; do
  case $target in
    closed)
      printf '100\n\n' | LC_ALL=C "$prog" 2>"$tmp/err" >&-
      status=$?
      error="Bad file descriptor" windows_error="Invalid handle." ;;
    "a packet socket")
      printf '100\n\n' | LC_ALL=C on_packet_socket "$prog" 2>"$tmp/err"
      status=$?
      if ((status == 125)); then
        skipped+=("output to $target (no packet socket without CAP_NET_RAW)")
        printf 'skipped: %s\n' "${skipped[-1]}"
        continue
      fi
      error="No such device or address" windows_error="error 433" ;;
    *)
      printf '100\n\n' | LC_ALL=C "$prog" 2>"$tmp/err" >"$target"
      status=$?
      error="No space left on device" windows_error="Disk full." ;;
  esac
  under_wine && error=$windows_error
  check "output to $target" \
    "$(printf 'truly-random: standard output: %s\n' "$error" | bytes)" 1 \
    "$(bytes <"$tmp/err")" "$status"
done

# A standard input that cannot be read is no empty input: the opening lines,
# the message, status 1. With it closed, nothing the program opens may take
# its place. (Under wine a closed standard input is not tried: wine opens
# the current folder onto it.)
opening() {
  printf 'The random number will be between one and a number.\n'
  printf 'What do you want the max number to be?  '
}
unreadable_input() {  # how, the POSIX error, the Windows one ("-": not tried)
  local out err error=$2
  if under_wine; then
    [[ $3 == - ]] && return
    error=$3
  fi
  case $1 in
    closed) out=$(LC_ALL=C "$prog" <&- 2>"$tmp/err"; echo "~$?") ;;
    "a folder") out=$(LC_ALL=C "$prog" </ 2>"$tmp/err"; echo "~$?") ;;
    "open for writing only") out=$(LC_ALL=C "$prog" 0>>"$tmp/written" 2>"$tmp/err"; echo "~$?") ;;
  esac
  check "input $1" "$(opening)" 1 "${out%~*}" "${out##*~}"
  check "input $1: the message" \
    "$(printf 'truly-random: standard input: %s\n' "$error" | bytes)" 1 \
    "$(bytes <"$tmp/err")" 1
}
unreadable_input closed "Bad file descriptor" -
unreadable_input "a folder" "Is a directory" "Invalid function."
unreadable_input "open for writing only" "Bad file descriptor" "Invalid handle."

# A standard input left non-blocking (O_NONBLOCK, by whoever shares the
# pipe) is waited for as a blocking one: an empty pipe is not the end of
# input, at either wait, and the flag is left as it was found. The writer
# writes each line once the program shows the wait's prompt and sleeps (or
# has ended); each time it notes standard input's flags.
waiting_for() {  # the prompt
  local pid state deadline=$((SECONDS + 20))
  until [[ -s $tmp/pid ]]; do sleep 0.05; done
  pid=$(cat "$tmp/pid")
  while ((SECONDS < deadline)); do
    [[ -e /proc/$pid ]] || return 1
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
    if [[ $state == S && $(cat "$tmp/out") == *"$1" ]]; then
      awk '/^flags:/ {print $2}' "/proc/$pid/fdinfo/0" >>"$tmp/flags"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
if ! under_wine; then
  rm -f "$tmp/pid" "$tmp/flags"
  : >"$tmp/out"
  {
    waiting_for "to be?  " && printf '100\n'
    waiting_for "Hit enter to quit.  " && printf '\n'
  } | perl -MFcntl -e 'open my $note, ">", shift or die "pid: $!";
      print $note $$; close $note;
      fcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK) or die "fcntl: $!";
      exec { $ARGV[0] } @ARGV or die "exec: $!"' "$tmp/pid" "$prog" >"$tmp/out"
  status=$?
  check "input from a non-blocking pipe" "$(dialogue 100 49)" 0 "$(cat "$tmp/out")" "$status"
  flags=$(while read -r flag; do ((8#$flag & 8#4000)) && echo kept; done <"$tmp/flags" | tr '\n' ' ')
  check "a non-blocking pipe's flag at both waits" "kept kept " 0 "$flags" 0
fi

# A closed output pipe ends the program by SIGPIPE, as it ends any filter,
# with nothing on standard error; Windows has no SIGPIPE, and there the write
# fails as any other does (status 1). The FIFO's reader is gone before the
# program starts, so no reader's exit can race with its writes; SIGPIPE is
# put back to its default in case whoever runs the tests ignores it.
mkfifo "$tmp/fifo"
# Opened for reading and writing first, so that neither open waits for the
# other end.
# shellcheck disable=SC2094
exec {reader}<>"$tmp/fifo" {writer}>"$tmp/fifo"
exec {reader}<&-
err=$(printf '100\n\n' | env --default-signal=PIPE "$prog" 2>&1 >&"$writer"; echo "~$?")
exec {writer}>&-
check "output to a pipe with no reader" "" "$(if under_wine; then echo 1; else echo 141; fi)" \
  "${err%~*}" "${err##*~}"

printf '%d passed, %d failed, %d skipped\n' "$passes" "$failures" "${#skipped[@]}"
((${#skipped[@]} == 0)) || printf '  skipped: %s\n' "${skipped[@]}"
[[ $failures -eq 0 ]]
