#!/usr/bin/env bash
# The program on a real terminal emulator: what a person sees, and the
# terminal left as it was found.
# The shell code in single quotes is for the scripts written here, which
# expand it; 'C-\' is tmux's name for Ctrl+\.
# shellcheck disable=SC2016,SC1003
set -u
source "$(dirname "$0")/tmux_lib.sh"

row_shown() { screen | grep -qx -- "$1"; }  # some row holds just this

# The dialogue for 100 on a terminal set by `stty $1` (nothing: as found).
# Whatever the output settings, a line end returns to the first column, and
# the program ends on a row of its own, where the shell's prompt goes next.
the_dialogue_for_100() {
  [[ -n $1 ]] && wine_skips "the POSIX terminal's settings are not the program's" && return
  start 80 24 STTY="$1"
  prompted || return
  under_wine || expect_eq "history before typing" "" "$(history | grep filler)"
  expect_eq "the screen before typing" "" "$(screen | grep filler)"
  text 100
  keys Enter
  asked_for_key || return
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "What do you want the max number to be?  100"
  expect_row 3 ""
  expect_row 4 "$(result_line 100 49)"
  expect_row 5 ""
  expect_row 6 "Hit enter to quit."
  expect_eq "cursor" "20 5" "$(cursor)"
  under_wine || expect_eq "history" "" "$(history | grep filler)"
  keys Enter
  expect_end 0
  expect_eq "cursor after the end" "0 6" "$(cursor)"
  expect_row 6 "Hit enter to quit."
}

# The same with the input through a pipe and the output on the terminal:
# nothing is echoed, so the result line follows the prompt's row.
the_dialogue_piped_in() {  # stty settings, as above
  wine_skips "the case is for the POSIX terminal's output settings" && return
  start 80 24 MODE=stdin-pipe STTY="$1"
  expect_end 0
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "What do you want the max number to be?"
  expect_row 3 "$(result_line 100 49)"
  expect_row 4 ""
  expect_row 5 "Hit enter to quit."
}

# Under GNU screen, in a window whose type is screen.xterm-256color (clear
# is CSI H CSI 2 J, and no E3): screen keeps what the clear erased in its
# history, as it does for clear(1), and no more. CSI 3 J would be one more
# erase of the whole screen to screen, whose blank rows it would keep too.
# screen's history and screen, dumped by its hardcopy -h, show the rows the
# window had written before the program and then the dialogue.
cleared_under_gnu_screen() {
  wine_skips "the case is for a terminal's description" && return
  if ! installed screen; then
    missing screen "GNU screen is not installed"
    return
  fi
  # $work is there already: the mode is for screen's own folder, which it
  # wants private.
  # shellcheck disable=SC2174
  mkdir -p -m 700 "$work/screen"
  printf 'startup_message off\nterm screen.xterm-256color\ndefscrollback 1000\nautodetach off\n' \
    >"$work/screenrc"
  cat >"$work/in_screen.sh" <<'IN_SCREEN'
#!/bin/sh
export SCREENDIR="$WORK/screen"
exec screen -S truly-e2e -c "$WORK/screenrc" sh -c '
  for i in $(seq 1 30); do echo "window line $i"; done
  exec "$0"' "$SCREEN_PROG"
IN_SCREEN
  chmod +x "$work/in_screen.sh"
  start 80 24 PROG="$work/in_screen.sh" SCREEN_PROG="$prog"
  prompted || return
  rm -f "$work/hardcopy"
  # (command: the suites have a function called screen)
  SCREENDIR="$work/screen" command screen -S truly-e2e -X hardcopy -h "$work/hardcopy"
  wait_for "screen's hardcopy" grep -qs '^What do you want' "$work/hardcopy" || return
  # The 30 rows, and the one the cursor was on, as the clear found them;
  # then the dialogue's.
  expect_eq "screen's history" "$(seq -f 'window line %g' 1 30)" \
    "$(head -n 30 "$work/hardcopy")"
  local first
  first=$(grep -n -m 1 '^The random number' "$work/hardcopy" | cut -d: -f1)
  expect_eq "rows in screen's history" 31 "$((${first:-1} - 1))"
  text 100
  keys Enter
  asked_for_key || return
  keys Enter
  wait_for "the program to end" ended
}

# A description of the suite's own, compiled with tic into a folder that
# TERMINFO names: tmux's, its clear padded by 100 ms, which at the pane's
# 38400 baud is 426 pad bytes (NUL, which tmux ignores) after it. The whole
# clear is written, and the screen and its history are cleared.
a_long_padded_clear() {
  wine_skips "the case is for a terminal's description" && return
  mkdir -p "$work/terminfo"
  printf '%s\n' 'truly-padded|tmux with a padded clear,' \
    '	clear=\E[H\E[2J$<100>, use=tmux-256color,' >"$work/padded.src"
  if ! tic -o "$work/terminfo" "$work/padded.src" >"$work/tic.log" 2>&1; then
    fail "tic could not compile the description: $(cat "$work/tic.log")"
    return
  fi
  start 80 24 TERMINFO="$work/terminfo" TERM=truly-padded
  prompted || return
  expect_eq "the screen before typing" "" "$(screen | grep filler)"
  expect_eq "history before typing" "" "$(history | grep filler)"
  expect_row 1 "The random number will be between one and a number."
  expect_eq "cursor" "40 1" "$(cursor)"
  text 100
  keys Enter
  asked_for_key || return
  keys Enter
  expect_end 0
}

backspace_edits_the_line() {
  start 80 24
  prompted || return
  keys BSpace BSpace  # nothing to erase: the prompt stays whole
  text 1000
  keys BSpace
  text 9
  # Each wait is for a state the screen shows only once.
  wait_for "1009" row_is 2 "What do you want the max number to be?  1009" || return
  keys BSpace C-h  # DEL and BS both erase
  wait_for "10" row_is 2 "What do you want the max number to be?  10" || return
  expect_eq "cursor" "42 1" "$(cursor)"
  text 0
  keys Enter
  asked_for_key || return
  expect_row 4 "$(result_line 100 49)"
  keys Enter
  expect_end 0
}

empty_lines_pass_over() {
  start 80 24
  prompted || return
  keys Enter Enter
  text "  42"
  keys Enter
  asked_for_key || return
  expect_row 2 "What do you want the max number to be?"
  expect_row 3 ""
  expect_row 4 "  42"
  expect_row 6 "$(result_line 42 20)"
  expect_eq "prompts shown" 1 "$(screen | grep -c 'max number')"
  keys q
  expect_end 0
}

# After an empty line, the next line starts at the row's first column, not
# after the prompt: Backspace must come back across its wrap to there.
erasing_after_an_empty_line() {
  start 80 24
  prompted || return
  keys Enter
  text "4$(printf '%81s' '' | tr ' ' 7)"
  wait_for "the wrap" cursor_at "2 3" || return
  expect_row 3 "4$(printf '%79s' '' | tr ' ' 7)"
  keys -N 81 BSpace
  wait_for "the erasure" cursor_at "1 2" || return
  expect_row 3 "4"
  expect_row 4 ""
  text 2
  keys Enter
  asked_for_key || return
  expect_row 5 "$(result_line 42 20)"
  keys Enter
  expect_end 0
}

# CR LF typed in one burst is one Enter on a terminal: the final wait still
# waits.
cr_lf_is_one_enter() {
  if under_wine; then start 80 24; else start 80 24 LEFTOVER=1; fi
  prompted || return
  tm send-keys -t e2e -H 34 32 0d 0a
  asked_for_key || return
  if under_wine; then
    # The console hands over the LF as Ctrl+Enter, waiting behind the CR's
    # Enter. Had it ended the final wait, the program would have ended with
    # status 0 before the Ctrl+C.
    keys C-c
    expect_end "$(interrupt_status)"
    expect_row 4 "$(result_line 42 20)"
    return
  fi
  # Had the LF ended the final wait, the x would be left with the rest.
  text $'xEND\n'
  expect_end 0
  wait_for "the leftover" test -e "$work/leftover"
  expect_eq "left in the terminal" "END" "$(cat "$work/leftover")"
}

control_keys_are_ignored() {
  start 80 24
  prompted || return
  keys Tab C-a C-u C-w C-d C-v Up Down Left Right Home End \
    DC IC PPage NPage F1 F5 F12 M-x M-7 C-Right
  under_wine || keys 'C-\' C-s
  under_wine && keys C-z  # no job control there: a plain control key
  text 7
  # No flow control: after Ctrl+S on its own, the echo still appears.
  wait_for "the echo after Ctrl+S" row_is 2 "What do you want the max number to be?  7" || return
  under_wine || keys C-q S-F5
  keys C-j  # LF ends the line as CR does
  asked_for_key || return
  expect_row 2 "What do you want the max number to be?  7"
  expect_row 4 "$(result_line 7 2)"
  keys Escape  # a lone Esc has a character: it ends the final wait
  expect_end 0
}

keys_typed_ahead_count() {
  start 80 24
  prompted || return
  text $'42\r\r'
  expect_end 0
  expect_row 4 "$(result_line 42 20)"
}

# Keys typed while the shell is still starting the program, which the
# kernel's line editing echoed and holds, are the program's input: taking
# the terminal throws none of them away.
keys_typed_before_the_start() {  # the shell that starts the program
  wine_skips "the keys are held by the POSIX terminal" && return
  rm -f "$work/go"
  start 80 24 MODE=go-file VIA="$1"
  wait_for "the wrapper" test -s "$work/before" || return
  text 42
  keys Enter
  wait_for "the kernel's echo" row_shown 42 || return
  touch "$work/go"
  asked_for_key || return
  expect_row 2 "What do you want the max number to be?  42"
  expect_row 4 "$(result_line 42 20)"
  keys Enter
  expect_end 0
}

the_final_key_is_the_only_one_read() {
  wine_skips "wine's console keeps what is typed ahead" && return
  start 80 24 LEFTOVER=1
  prompted || return
  text 100
  keys Enter
  asked_for_key || return
  keys Up F5  # no character: the wait goes on
  # The rest is read by the wrapper's canonical read, which needs an LF: a
  # CR typed while the program reads keys stays a CR.
  text $'xEND\n'
  expect_end 0
  wait_for "the leftover" test -e "$work/leftover"
  expect_eq "left in the terminal" "END" "$(cat "$work/leftover")"
}

interrupt_at_the_line() {
  start 80 24
  prompted || return
  text 12
  wait_for "the echo" shows "to be?  12" || return
  keys C-c
  expect_end "$(interrupt_status)"
  expect_row 2 "What do you want the max number to be?  12"
  expect_eq "text after the prompt" "" "$(screen | sed -n '3,$p' | tr -d '\n')"
  expect_eq "cursor" "42 1" "$(cursor)"  # nothing written, not even a line end
}

interrupt_at_the_key() {
  start 80 24
  prompted || return
  text 100
  keys Enter
  asked_for_key || return
  keys C-c
  expect_end "$(interrupt_status)"
  expect_row 6 "Hit enter to quit."
  expect_eq "text after the closing prompt" "" "$(screen | sed -n '7,$p' | tr -d '\n')"
  expect_eq "cursor" "20 5" "$(cursor)"
}

the_terminals_own_interrupt_key() {
  wine_skips "a Win32 console's interrupt is Ctrl+C" && return
  start 80 24 STTY="intr ^G"
  prompted || return
  keys C-c  # no longer the interrupt: ignored like other control keys
  text 5
  keys C-g
  expect_end 130
  expect_row 2 "What do you want the max number to be?  5"
}

# With the terminal's signal keys turned off (stty -isig), the interrupt
# and suspend keys are plain control keys: ignored at the line, and like
# any other key at the final wait.
signal_keys_turned_off() {
  wine_skips "the POSIX terminal's settings are not the program's" && return
  start 80 24 STTY="-isig"
  prompted || return
  keys C-c C-z
  text 5
  keys Enter
  asked_for_key || return
  expect_row 2 "What do you want the max number to be?  5"
  expect_row 4 "$(result_line 5 1)"
  keys C-c
  expect_end 0
}

# The per-key path: each printable key typed is one read of one byte and one
# write of its echo, nothing else.
one_read_and_one_write_a_key() {
  wine_skips "system calls are wine's" && return
  if ! installed strace; then
    missing strace "strace is not installed"
    return
  fi
  start 80 24 MODE=strace
  prompted || return
  text 12345
  wait_for "the echo" shows "to be?  12345" || return
  keys Enter
  asked_for_key || return
  keys Enter
  expect_end 0
  local calls expected=""
  calls=$(grep -E '^(read|write|poll)\(' "$work/trace" | sed -n '/^read(0/,$p' |
    head -n 10 | sed -E 's/ +/ /g')
  for digit in 1 2 3 4 5; do
    expected+="read(0, \"$digit\", 1) = 1"$'\n'"write(1, \"$digit\", 1) = 1"$'\n'
  done
  expect_eq "the first keys' system calls" "${expected%$'\n'}" "$calls"
}

# A terminal left non-blocking (O_NONBLOCK, by whoever shares it) is waited
# for as a blocking one, at either wait, and its flag is left as found: the
# dialogue runs as on any terminal.
left_nonblocking() {  # at which wait
  local flags
  flags=$(awk '/^flags:/ {print $2}' "/proc/$(prog_pid)/fdinfo/0")
  # Either false fails, as wanted.
  # shellcheck disable=SC2015
  [[ -n $flags ]] && ((8#$flags & 8#4000)) ||
    fail "O_NONBLOCK $1: flags [$flags]"
}
nonblocking_terminal() {
  wine_skips "O_NONBLOCK is the POSIX terminal's" && return
  start 80 24 MODE=nonblocking
  prompted || return
  left_nonblocking "at the line"
  text 100
  keys Enter
  asked_for_key || return
  left_nonblocking "at the key"
  expect_row 2 "What do you want the max number to be?  100"
  expect_row 4 "$(result_line 100 49)"
  keys Enter
  expect_end 0
}

# Keys from another terminal (`truly-random < /dev/pts/N`, here a second
# window's), the screen on the pane, whose settings say `stty -onlcr`: the
# pane's output settings are held too, so that every row starts at the
# first column, and both terminals get their settings back as found on the
# way out: at the end, on an ending signal, and while stopped under dash's
# job control, until its fg continues the program. The program runs under a
# shell script, which leads the job, so that it can be seen stopped before
# the shell stops it with the whole job and continues it.
printf '%s\n' '#!/bin/sh' 'while [ ! -s "$WORK/keys" ]; do sleep 0.05; done' \
  '"$THE_PROGRAM" <"$(cat "$WORK/keys")"' >"$work/keys-from-another"
chmod +x "$work/keys-from-another"
type_there() { tm send-keys -t e2e:1 "$@"; }
pane_settings() { stty -g <"$(tm display -p -t e2e '#{pane_tty}')"; }
stopped() { [[ $(ps -o stat= -p "$1") == T* ]]; }
keys_settings() { stty -g <"$(cat "$work/keys")"; }
keys_from_another_terminal() {  # way out: end, TERM or stop
  wine_skips "the case is for the POSIX terminals' settings" && return
  rm -f "$work/keys"
  local mode=()
  [[ $1 == stop ]] && mode=(MODE=dash-jobs)
  start 80 24 STTY=-onlcr PROG="$work/keys-from-another" THE_PROGRAM="$prog" "${mode[@]}"
  tm new-window -d -t e2e:1 'exec sleep 600'
  local keys_before y
  tm display -p -t e2e:1 '#{pane_tty}' >"$work/keys.new"
  keys_before=$(stty -g <"$(cat "$work/keys.new")")
  mv "$work/keys.new" "$work/keys"
  prompted || return
  type_there -l 1
  wait_for "the echo" row_is 2 "${prompt}1" || return
  if [[ $1 == stop ]]; then
    local pid
    pid=$(prog_pid)
    kill -s TSTP "$pid"
    wait_for "the stop" stopped "$pid" || return
    expect_eq "the pane's stty -g while stopped" "$(cat "$work/before")" "$(pane_settings)"
    expect_eq "the keys' stty -g while stopped" "$keys_before" "$(keys_settings)"
    # Then the whole job, which the shell sees stop; continued by its fg,
    # the row is drawn again on a row of its own.
    kill -s TSTP -- "-$(ps -o pgid= -p "$pid" | tr -d ' ')"
    wait_for "the redraw" shows_times "${prompt}1" 2 || return
  fi
  type_there -l 00
  type_there Enter
  asked_for_key || return
  y=$(screen | grep -nF "$prompt" | tail -n 1 | cut -d: -f1)
  expect_row "$y" "${prompt}100"
  expect_row $((y + 1)) ""
  expect_row $((y + 2)) "$(result_line 100 49)"
  expect_row $((y + 3)) ""
  expect_row $((y + 4)) "Hit enter to quit."
  expect_eq "the cursor" "20 $((y + 3))" "$(cursor)"
  if [[ $1 == TERM ]]; then
    kill -s TERM "$(prog_pid)"
    expect_end 143
  else
    type_there Enter
    expect_end 0
    expect_eq "the cursor after the end" "0 $((y + 4))" "$(cursor)"
  fi
  expect_eq "the keys' stty -g after the program" "$keys_before" "$(keys_settings)"
}

# Output settings under which a line end would not return to the first
# column; with ocrnl, a CR would go out as a line feed (the piped-in dialogue
# writes none).
for settings in "" -opost -onlcr ocrnl; do
  name=${settings#-}
  eval "dialogue_${name}() { the_dialogue_for_100 '$settings'; }"
  run_case "the dialogue for 100 over a full screen${settings:+, stty $settings}" "dialogue_${name}"
  [[ $settings == ocrnl ]] && continue
  eval "piped_in_${name}() { the_dialogue_piped_in '$settings'; }"
  run_case "the dialogue piped in${settings:+, stty $settings}" "piped_in_${name}"
done
run_case "cleared under GNU screen" cleared_under_gnu_screen
run_case "a padded clear longer than 255 bytes" a_long_padded_clear
run_case "Backspace edits the line" backspace_edits_the_line
run_case "empty lines pass over" empty_lines_pass_over
run_case "erasing after an empty line" erasing_after_an_empty_line
run_case "CR LF is one Enter" cr_lf_is_one_enter
run_case "control keys and sequences are ignored" control_keys_are_ignored
run_case "keys typed ahead count" keys_typed_ahead_count
for shell in bash dash; do
  eval "typed_before_${shell}() { keys_typed_before_the_start $shell; }"
  run_case "keys typed before the start, by $shell" "typed_before_${shell}"
done
run_case "the final key is the only one read" the_final_key_is_the_only_one_read
run_case "the interrupt at the line" interrupt_at_the_line
run_case "the interrupt at the key" interrupt_at_the_key
run_case "the terminal's own interrupt key" the_terminals_own_interrupt_key
run_case "the signal keys turned off" signal_keys_turned_off
run_case "one read and one write a key" one_read_and_one_write_a_key
run_case "a terminal left non-blocking" nonblocking_terminal
run_case "a terminal left non-blocking" nonblocking_terminal
for way_out in end TERM stop; do
  eval "keys_from_another_${way_out}() { keys_from_another_terminal $way_out; }"
  run_case "keys from another terminal, the screen's stty -onlcr held, way out: $way_out" \
    "keys_from_another_${way_out}"
done
summary
