#!/usr/bin/env bash
# Never leaving the terminal broken: signals at both waits, stops under job
# control, the terminal going away, and redirected streams.
set -u
source "$(dirname "$0")/tmux_lib.sh"

prompt="What do you want the max number to be?  "
declare -A number=([TERM]=15 [HUP]=1 [INT]=2 [QUIT]=3 [PIPE]=13 [USR1]=10 [ALRM]=14)

# Each ending signal, sent from outside at either wait: the program ends by
# it (128 + its number), writes nothing more and restores the terminal.
ended_by_signal() {  # signal, wait ("line" or "key")
  start 80 24
  prompted || return
  text 12
  if [[ $2 == key ]]; then
    keys Enter
    asked_for_key || return
  else
    wait_for "the echo" shows "${prompt}12"
  fi
  local before
  before=$(screen)
  kill -s "$1" "$(prog_pid)"
  expect_end $((128 + ${number[$1]}))
  expect_eq "the screen after SIG$1" "$before" "$(screen)"
}

for signal in TERM HUP INT QUIT PIPE USR1 ALRM; do
  for at in line key; do
    eval "sig_${signal}_at_${at}() { ended_by_signal $signal $at; }"
    run_case "SIG$signal at the $at" "sig_${signal}_at_${at}"
  done
done

stopped_and_continued() {
  start 80 24 MODE=jobs
  prompted || return
  text 4
  wait_for "the echo" shows "${prompt}4"
  kill -s TSTP "$(prog_pid)"
  wait_for "the stop" test -s "$work/during" || return
  expect_eq "stty -g while stopped" "$(cat "$work/before")" "$(cat "$work/during")"
  # Continued by fg: the prompt and the line so far are drawn again, on the
  # row after the shell's notices.
  wait_for "the redraw" shows_times "${prompt}4" 2 || return
  text 2
  keys BSpace BSpace
  text 42
  keys Enter
  asked_for_key || return
  expect_eq "the last prompt row" "${prompt}42" "$(screen | grep -F "$prompt" | tail -n 1)"
  wait_for "the result" shows "between 1 and 42 was 20."
  rm "$work/during"
  kill -s TSTP "$(prog_pid)"  # stopped again, at the key
  wait_for "the second stop" test -s "$work/during" || return
  expect_eq "stty -g while stopped again" "$(cat "$work/before")" "$(cat "$work/during")"
  wait_for "the closing prompt drawn again" \
    shows_times "Hit enter to quit.  " 2 || return
  keys Enter
  expect_end 0
}

started_in_the_background() {
  start 80 24 MODE=background
  wait_for "the stop" test -s "$work/during" || return
  expect_eq "stty -g while stopped" "$(cat "$work/before")" "$(cat "$work/during")"
  prompted || return
  text 100
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 100 was 49."
  keys Enter
  expect_end 0
}

gone_when_the_pane_is_killed() {  # extra wrapper settings
  start 80 24 "$@"
  prompted || return
  local pid
  pid=$(prog_pid)
  tm kill-pane -t e2e
  # The terminal is gone: the program must end, not spin on failed reads.
  local deadline=$((SECONDS + 5))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "still running after the pane was killed"
    kill -9 "$pid"
  fi
}
pane_killed() { gone_when_the_pane_is_killed; }
pane_killed_hangup_ignored() { gone_when_the_pane_is_killed MODE=nohup; }

output_to_a_file() {
  start 80 24 MODE=stdout-file
  wait_for "the program" running || return
  text 100
  wait_for "the echo on the terminal" shows 100 || return
  keys BSpace
  text 0
  keys Enter Enter
  expect_end 0
  expect_eq "the file" "$(printf '%s\n%s\n%s\n\n%s' \
    'The random number will be between one and a number.' \
    'What do you want the max number to be?  ' \
    'The (truly) random number generated between 1 and 100 was 49.' \
    'Hit enter to quit.  ')" "$(cat "$work/out")"
  expect_eq "the dialogue on the terminal" "" "$(screen | grep -F 'random number')"
}

input_from_dev_null() {
  start 80 24 MODE=stdin-null
  expect_end 0
  expect_eq "history" "" "$(history | grep filler)"
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "What do you want the max number to be?"
  expect_row 3 "The (truly) random number generated between 1 and 0 was 0."
  expect_row 5 "Hit enter to quit."
}

output_fails() {
  start 80 24 MODE=stdout-full
  expect_end 1
  expect_eq "the screen" "" "$(screen | grep -F 'random number')"
}

run_case "stopped and continued under job control" stopped_and_continued
run_case "started in the background" started_in_the_background
run_case "the pane killed" pane_killed
run_case "the pane killed, SIGHUP ignored" pane_killed_hangup_ignored
run_case "output to a file" output_to_a_file
run_case "input from /dev/null" input_from_dev_null
run_case "output that cannot be written" output_fails
summary
