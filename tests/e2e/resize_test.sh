#!/usr/bin/env bash
# The window changing size while the program waits, in tmux, which re-wraps
# the rows it has and moves rows into its history: the program clears the
# screen and its history again and writes its whole dialogue once more, so
# that after every step the screen, the cursor and the history are exactly
# the dialogue as if written at the current size from the top left. Where
# the program did not clear the screen itself, a resize draws nothing.
set -u
source "$(dirname "$0")/tmux_lib.sh"

everything() { history | sed 's/ *$//'; }
shows_dialogue() {  # width, height, text
  layout "$@"
  [[ "$(everything)" == "$laid" && "$(cursor)" == "$laid_cursor" ]]
}
# expect_dialogue WIDTH HEIGHT TEXT: waits until the screen shows it.
expect_dialogue() {
  if ! wait_for "the dialogue laid out at $1x$2" shows_dialogue "$@"; then
    layout "$@"
    printf '    expected, history first, cursor at %s:\n' "$laid_cursor"
    printf '%s\n' "$laid" | sed 's/^/    > /'
    printf '    got, cursor at %s:\n' "$(cursor)"
    everything | sed 's/^/    < /'
    return 1
  fi
}

# mark: "#" in the top left corner of the screen, the cursor put back, as if
# written by something other than the program. Only the program's clearing
# the screen takes it away, so that a screen checked after a resize is the
# one the program drew, not the terminal's own re-wrap of the old one.
mark() {
  printf '\e7\e[H#\e8' >"$(tm display -p -t e2e '#{pane_tty}')"
  wait_for "the mark" marked
}
marked() { [[ "$(screen | head -n 1)" == "#"* ]]; }

window_is() {
  [[ "$(tm display -p -t e2e '#{window_width} #{window_height} #{pane_width} #{pane_height}')" == "$1 $2 $1 $2" ]]
}
# resize_to WIDTH HEIGHT: the window takes the size, as a dragged window's
# last one (tmux makes its window-size manual for it), once the screen is
# marked.
resize_to() {
  mark || return
  tm resize-window -t e2e -x "$1" -y "$2"
  wait_for "the window at $1x$2" window_is "$1" "$2"
}

# The sequence a new user tried, on a window tall enough for the dialogue
# and on one so short that it scrolls.
the_sequence() {  # height
  local h=$1 line
  start 50 "$h"
  prompted || return
  text 1234567890123456789012345
  expect_dialogue 50 "$h" "${asked}1234567890123456789012345" || return
  resize_to 30 "$h" || return
  expect_dialogue 30 "$h" "${asked}1234567890123456789012345" || return
  keys -N 3 BSpace
  expect_dialogue 30 "$h" "${asked}1234567890123456789012" || return
  resize_to 70 "$h" || return
  expect_dialogue 70 "$h" "${asked}1234567890123456789012" || return
  text 9
  expect_dialogue 70 "$h" "${asked}12345678901234567890129" || return
  resize_to 23 "$h" || return
  expect_dialogue 23 "$h" "${asked}12345678901234567890129" || return
  keys -N 12 BSpace
  expect_dialogue 23 "$h" "${asked}12345678901" || return
  keys Enter
  line=$(ended_with 12345678901)
  expect_dialogue 23 "$h" "$line" || return
  resize_to 35 "$h" || return
  expect_dialogue 35 "$h" "$line" || return
  resize_to 80 "$h" || return
  expect_dialogue 80 "$h" "$line" || return
  keys q
  expect_end 0
}
the_sequence_24_rows() { the_sequence 24; }
the_sequence_5_rows() { the_sequence 5; }

# A dragged window: many sizes in one go, with keys typed among them (each
# right before a size, so that some come in as the program is interrupted).
# The screen ends exact at the last size, and the line holds every key in
# order.
a_burst_with_keys_between() {  # "one" (one tmux command) or "many"
  start 50 24
  prompted || return
  text 12345678901
  expect_dialogue 50 24 "${asked}12345678901" || return
  mark || return
  local -a burst=()
  local i typed=12345678901
  for ((i = 0; i < 24; i++)); do
    if ((i == 5)); then
      burst+=(send-keys -t e2e BSpace \;)
      typed=${typed%?}
    fi
    burst+=(send-keys -t e2e -l $((i % 10)) \;
      resize-window -t e2e -x $((20 + i * 7 % 45)) -y $((6 + i * 5 % 25)) \;)
    typed+=$((i % 10))
  done
  burst+=(resize-window -t e2e -x 61 -y 24 \; resize-window -t e2e -x 33 -y 24)
  if [[ $1 == one ]]; then
    tm "${burst[@]}"
  else
    local -a command=()
    for word in "${burst[@]}"; do
      if [[ $word == ';' ]]; then
        tm "${command[@]}"
        command=()
      else
        command+=("$word")
      fi
    done
    tm "${command[@]}"
  fi
  wait_for "the window at 33x24" window_is 33 24 || return
  expect_dialogue 33 24 "${asked}$typed" || return
  keys Enter
  expect_dialogue 33 24 "$(ended_with "$typed")" || return
  keys q
  expect_end 0
}
a_burst_in_one_command() { a_burst_with_keys_between one; }
a_burst_in_many_commands() { a_burst_with_keys_between many; }

# Stopped under job control and continued by the wrapper's fg: the current
# row is drawn again after the shell's notices, as always; a resize after
# that draws the whole dialogue, and the notices go.
stopped_then_resized() {
  start 80 24 MODE=jobs
  prompted || return
  text 4
  wait_for "the echo" shows "${prompt}4" || return
  keys C-z
  wait_for "the row drawn again" shows_times "${prompt}4" 2 || return
  text 2
  wait_for "the key after the continue" shows "${prompt}42" || return
  resize_to 60 20 || return
  expect_dialogue 60 20 "${asked}42" || return
  keys Enter
  expect_dialogue 60 20 "$(ended_with 42)" || return
  keys q
  expect_end 0
}

# Stopped by SIGSTOP, which no shell notices, the window resized meanwhile
# (the program is still the terminal's foreground, so SIGWINCH waits for it),
# then continued: the row is drawn again, then the whole screen.
resized_while_stopped() {
  start 50 24
  prompted || return
  text 1234567890123
  expect_dialogue 50 24 "${asked}1234567890123" || return
  local pid
  pid=$(prog_pid)
  kill -STOP "$pid"
  resize_to 31 12 || return
  kill -CONT "$pid"
  expect_dialogue 31 12 "${asked}1234567890123" || return
  keys BSpace
  expect_dialogue 31 12 "${asked}123456789012" || return
  keys Enter q
  expect_end 0
}

# The program did not clear the screen: with a terminal type that cannot
# clear, or with the output in a file. After a resize, a key typed shows the
# program has read past it; the dialogue was never written again.
not_cleared_dumb() {
  start 50 24 TERM=dumb
  prompted || return
  text 123
  wait_for "the echo" shows "${prompt}123" || return
  resize_to 30 24 || return
  text 4
  wait_for "the key after the resize" shows 1234 || return
  expect_eq "first rows shown" 1 "$(everything | grep -c 'The random number')"
  expect_eq "filler left in the history" 120 "$(everything | grep -c 'iller line')"
  expect_eq "the mark left" 1 "$(everything | grep -c '^#')"
  keys Enter q
  expect_end 0
}
# A description whose clear is one byte (P9's ^L, which tmux takes for a
# line feed) clears as any other: the program holds the screen for its own,
# so a resize writes the dialogue again, after another ^L.
cleared_by_one_byte() {
  start 50 24 TERM=P9
  prompted || return
  text 123
  wait_for "the echo" shows "${prompt}123" || return
  resize_to 30 24 || return
  wait_for "the dialogue written again" written_times 2 || return
  keys Enter q
  expect_end 0
}
written_times() { [[ $(everything | grep -c 'The random number') == "$1" ]]; }
not_cleared_output_in_a_file() {
  start 50 24 MODE=stdout-file
  wait_for "the keys read one at a time" raw_mode || return
  text 123
  wait_for "the echo" shows 123 || return
  resize_to 30 24 || return
  text 4
  wait_for "the key after the resize" shows 1234 || return
  keys Enter q
  expect_end 0
  expect_eq "the file" "$(printf '%s\n%s\n%s\n\n%s' \
    'The random number will be between one and a number.' "$prompt" \
    "$(result_for 1234)" 'Hit enter to quit.  ')" "$(cat "$work/out")"
}
raw_mode() { stty -a -F "$(tm display -p -t e2e '#{pane_tty}')" | grep -qw -- -icanon; }

# A redraw's system calls: the same clear as at the start, the dialogue and
# the line, in three writes, and then the program reads again.
a_redraw_is_three_writes() {
  if ! installed strace; then
    missing strace "strace is not installed"
    return
  fi
  start 50 24 MODE=strace
  prompted || return
  text 12345
  expect_dialogue 50 24 "${asked}12345" || return
  resize_to 30 24 || return
  expect_dialogue 30 24 "${asked}12345" || return
  keys Enter q
  expect_end 0
  local clear calls
  clear=$(grep -m1 '^write(1, ' "$work/trace" | sed -E 's/ += .*//')
  calls=$(sed -n '/SIGWINCH/,$p' "$work/trace" | grep -E '^(read|write|poll)\(' |
    head -n 4 | sed -E 's/ +/ /g')
  expect_eq "the redraw's system calls" "$clear = 10
write(1, \"The random number will be betwee\"..., ${#asked}) = ${#asked}
write(1, \"12345\", 5) = 5
read(0, \"\\r\", 1) = 1" "$calls"
}

# Real X terminals under Xvfb, where the sequence runs as in tmux: xterm,
# which cuts or pads its rows on a resize, and kitty, which re-wraps them by
# rules of its own. Each runs the wrapper through tests/e2e/pty_relay.py, on
# a terminal of its own inside the emulator, so that the test can ask the
# emulator things (and mark its screen) without the program seeing them.
# Each is read exactly: xterm prints its screen to a file (CSI i, its
# printerCommand) and reports its cursor (CSI 6 n); kitty gives its rows,
# wrap points and cursor through its remote control.
relay=$(dirname "$(realpath "$0")")/pty_relay.py
x_display=""
x_pid=""
term_pid=""

x_missing() {
  local tool
  for tool in Xvfb xterm kitty xdotool python3; do
    installed "$tool" || { echo "$tool"; return; }
  done
}

# An X server of the suite's own, on the first free display from
# TRULY_X_DISPLAY (41 unless set) on, so that suites run side by side: the
# display is ours once it answers and its lock file holds our server's id.
# A display whose lock names a process that is gone (a server killed) is
# free: Xvfb takes over its lock and socket.
lock_held() {  # display number
  local pid
  pid=$(tr -d ' ' <"/tmp/.X$1-lock" 2>/dev/null) || return 1
  [[ -n $pid && -e /proc/$pid ]]
}
x_up() {
  DISPLAY=$1 xdotool getdisplaygeometry >/dev/null 2>&1 &&
    [[ "$(tr -d ' ' <"/tmp/.X${1#:}-lock" 2>/dev/null)" == "$x_pid" ]]
}
start_x() {
  [[ -n $x_display ]] && return
  local first=${TRULY_X_DISPLAY:-41} n deadline
  for ((n = first; n < first + 40; n++)); do
    if [[ -e /tmp/.X$n-lock ]]; then
      lock_held "$n" && continue
    elif [[ -e /tmp/.X11-unix/X$n ]]; then
      continue
    fi
    Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    x_pid=$!
    deadline=$((SECONDS + 10))
    until x_up ":$n" || ! kill -0 "$x_pid" 2>/dev/null || ((SECONDS >= deadline)); do
      sleep 0.05
    done
    if x_up ":$n"; then
      x_display=":$n"
      return
    fi
    kill "$x_pid" 2>/dev/null
    wait "$x_pid" 2>/dev/null
  done
  fail "no X display could be started"
  return 1
}

stop_terminal() {
  if [[ -n $term_pid ]]; then
    kill "$term_pid" 2>/dev/null
    wait "$term_pid" 2>/dev/null
    term_pid=""
  fi
}
x_cleanup() {
  stop_terminal
  [[ -n $x_pid ]] && kill "$x_pid" 2>/dev/null
  cleanup
}
trap x_cleanup EXIT
trap 'exit 1' INT TERM HUP

# The environment of the wrapper, as start() gives it in tmux.
wrapper=(env WORK="$work" PROG="$prog" LC_ALL=C.UTF-8 bash --norc --noprofile "$work/wrap.sh")
new_run() {
  stop_terminal
  rm -f "$work"/{before,during,after,status,print,answer,control}
}

# xterm, with its window WIDTH x HEIGHT cells.
xterm_start() {
  start_x || return
  new_run
  mkfifo "$work/control"
  DISPLAY=$x_display xterm -fa 'DejaVu Sans Mono' -fs 10 -geometry "$1x$2+0+0" \
    -xrm "XTerm*printerCommand: cat >'$work/print.new' && mv '$work/print.new' '$work/print'" \
    -xrm 'XTerm*printAttributes: 0' \
    -e python3 "$relay" "$work/control" "$work/answer" "${wrapper[@]}" \
    2>"$work/xterm.log" &
  term_pid=$!
}
# ask QUESTION: the relay's answer.
ask() {
  rm -f "$work/answer"
  echo "$1" >"$work/control"
  wait_for "the answer to $1" test -e "$work/answer" && cat "$work/answer"
}
xterm_rows() {
  rm -f "$work/print"
  echo print >"$work/control"
  wait_for "xterm's screen printed" test -e "$work/print" && sed 's/ *$//' "$work/print"
}
xterm_cursor() { local row col; read -r row col <<<"$(ask cursor)"; echo "$((col - 1)) $((row - 1))"; }
xterm_type() { echo "type $(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')" >"$work/control"; }
xterm_marked() { [[ "$(xterm_rows | head -n 1)" == "#"* ]]; }
xterm_resize() {
  echo mark >"$work/control"
  wait_for "the mark" xterm_marked || return
  local window
  window=$(DISPLAY=$x_display xdotool search --class xterm | tail -n 1)
  DISPLAY=$x_display xdotool windowsize --usehints "$window" "$1" "$2"
  wait_for "xterm at $1x$2" test "$(ask size)" == "$2 $1"
}

# kitty, with its window WIDTH x HEIGHT cells, and its own TERM.
kitty_ctl() { kitty @ --to "unix:$work/kitty.sock" "$@" 2>/dev/null; }
kitty_start() {
  start_x || return
  new_run
  rm -f "$work/kitty.sock"
  mkfifo "$work/control"
  DISPLAY=$x_display kitty --config NONE -o allow_remote_control=yes \
    --listen-on "unix:$work/kitty.sock" -o remember_window_size=no \
    -o initial_window_width="$1c" -o initial_window_height="$2c" \
    -o window_padding_width=0 -o placement_strategy=top-left \
    python3 "$relay" "$work/control" "$work/answer" "${wrapper[@]}" \
    >"$work/kitty.log" 2>&1 &
  term_pid=$!
}
kitty_text() { kitty_ctl get-text --extent screen --add-cursor --add-wrap-markers; }
kitty_rows() { kitty_text | sed 's/\x1b.*//' | tr -d '\n' | tr '\r' '\n' | sed 's/ *$//'; }
kitty_cursor() {
  local at
  at=$(kitty_text | grep -o $'\e''\[[0-9]*;[0-9]*H' | tr -dc '0-9;')
  echo "$((${at#*;} - 1)) $((${at%;*} - 1))"
}
kitty_type() { printf '%s' "$1" | kitty_ctl send-text --stdin; }
kitty_is() { kitty_ctl ls | grep -q "\"columns\": $1," && kitty_ctl ls | grep -q "\"lines\": $2,"; }
kitty_marked() { [[ "$(kitty_rows | head -n 1)" == "#"* ]]; }
kitty_resize() {
  echo mark >"$work/control"
  wait_for "the mark" kitty_marked || return
  kitty_ctl resize-os-window --width "$1" --height "$2" --unit cells
  wait_for "kitty at $1x$2" kitty_is "$1" "$2"
}

# TERMINAL_shows WIDTH HEIGHT TEXT: the visible rows and the cursor are TEXT
# laid out at that size. These terminals keep the cursor in the last column
# while a wrap is pending.
x_shows() {  # terminal, width, height, text
  local t=$1
  shift
  layout "$@"
  local x y
  read -r x y <<<"$laid_cursor"
  ((x < $1)) || x=$(($1 - 1))
  [[ "$("${t}_rows")" == "$(tail -n "$2" <<<"$laid")" && "$("${t}_cursor")" == "$x $y" ]]
}
x_expect() {  # terminal, width, height, text
  if ! wait_for "the dialogue laid out at $2x$3" x_shows "$@"; then
    printf '    expected, cursor at %s:\n' "$laid_cursor"
    tail -n "$3" <<<"$laid" | sed 's/^/    > /'
    printf '    got, cursor at %s:\n' "$("$1_cursor")"
    "$1_rows" | sed 's/^/    < /'
    return 1
  fi
}

sequence_on() {  # terminal, height
  local t=$1 h=$2 line
  "${t}_start" 50 "$h" || return
  x_expect "$t" 50 "$h" "$asked" || return
  "${t}_type" 1234567890123456789012345
  x_expect "$t" 50 "$h" "${asked}1234567890123456789012345" || return
  "${t}_resize" 30 "$h" || return
  x_expect "$t" 30 "$h" "${asked}1234567890123456789012345" || return
  "${t}_type" $'\x7f\x7f\x7f'
  x_expect "$t" 30 "$h" "${asked}1234567890123456789012" || return
  "${t}_resize" 70 "$h" || return
  x_expect "$t" 70 "$h" "${asked}1234567890123456789012" || return
  "${t}_type" 9
  x_expect "$t" 70 "$h" "${asked}12345678901234567890129" || return
  "${t}_resize" 23 "$h" || return
  x_expect "$t" 23 "$h" "${asked}12345678901234567890129" || return
  "${t}_type" "$(printf '\x7f%.0s' {1..12})"
  x_expect "$t" 23 "$h" "${asked}12345678901" || return
  "${t}_type" $'\r'
  line=$(ended_with 12345678901)
  x_expect "$t" 23 "$h" "$line" || return
  "${t}_resize" 35 "$h" || return
  x_expect "$t" 35 "$h" "$line" || return
  "${t}_resize" 80 "$h" || return
  x_expect "$t" 80 "$h" "$line" || return
  "${t}_type" q
  expect_end 0
  stop_terminal
}
on_a_real_terminal() {  # terminal
  local missing
  missing=$(x_missing)
  if [[ -n $missing ]]; then
    missing "$missing" "$missing is not installed"
    return
  fi
  sequence_on "$@"
}
sequence_in_xterm() { on_a_real_terminal xterm 24; }
sequence_in_kitty() { on_a_real_terminal kitty 6; }

run_case "the sequence on 24 rows" the_sequence_24_rows
run_case "the sequence on 5 rows, scrolling" the_sequence_5_rows
run_case "a burst of sizes with keys between, in one command" a_burst_in_one_command
run_case "a burst of sizes with keys between, in many commands" a_burst_in_many_commands
run_case "stopped, continued, then resized" stopped_then_resized
run_case "resized while stopped" resized_while_stopped
run_case "not cleared: TERM=dumb" not_cleared_dumb
run_case "not cleared: output in a file" not_cleared_output_in_a_file
run_case "cleared by one byte: TERM=P9" cleared_by_one_byte
run_case "a redraw is three writes" a_redraw_is_three_writes
run_case "the sequence in xterm, which cuts its rows" sequence_in_xterm
run_case "the sequence in kitty on 6 rows, which re-wraps them" sequence_in_kitty
summary
