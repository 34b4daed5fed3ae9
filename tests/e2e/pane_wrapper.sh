#!/usr/bin/env bash
# The wrapper that the pane runs, copied by tmux_lib.sh into the run's WORK
# as wrap.sh and run there by bash --norc --noprofile. With STTY set, it
# first changes the terminal's settings by it. MODE says how the program is
# started:
#   (unset)      in the foreground, on the terminal
#   jobs         as a job under job control (set -m); if it stops, the
#                settings are noted in `during`, a shell's notices are
#                written, and `fg` continues it
#   background   as a background job, then `fg` (settings noted in between)
#   background-piped  as a background job with standard input from a pipe
#                that holds 100, LF, LF, waited for, with no `fg`
#   stdout-file  with standard output to the file `out`
#   stdin-null   with standard input from /dev/null
#   stdout-full  with standard output to /dev/full, where writes fail
#   nohup        with SIGHUP ignored, as nohup(1) starts a program
#   ignoring     with the signal IGNORED ignored, as a parent may leave it
#   cores        with the hard core size limit, in the folder `cores`, under perl,
#                which notes in `core` whether the wait status says a core
#                was dumped (WCOREDUMP): "dumped" or "none"
#   strace       under strace, its reads, writes and polls in `trace`
#   go-file      only once the file `go` exists, started by the shell VIA
#                (bash unless set): keys typed before then wait for it
#   stdin-pipe   with standard input from a pipe that holds 100, LF, LF
#   loop         twice in a loop of a job-control bash, each start noted in
#                `starts`: bash leaves the loop if a run dies by SIGINT
#   dash-jobs    as a job of dash under job control, as for jobs (jobs.dash);
#                with TAKE_AWAY set, the terminal taken from it as it runs
#                by another job, once the file `take-away` exists (`taken`
#                then); with BACKGROUND set, started in the background, then `fg`
#                (with SHELL_STTY, under those settings until it stops);
#                with BG set, continued by `bg` after its first stop, under
#                settings of the shell's own (noted in `shell-settings`), and
#                once stopped again in the background (settings noted in
#                `during-bg`), by `fg`
#   setsid       under `setsid -w`, in a session of its own with no
#                controlling terminal
#   hung-up      as nohup, under perl, which outlives the terminal and
#                itself notes the program's status; its standard error to
#                the file `err`
#   redirect     with the redirections REDIRECT (shell syntax) on its
#                command line
#   nonblocking  with its standard input, the terminal, set non-blocking
#                (O_NONBLOCK) by perl, as a parent sharing it may leave it
#   interactive  no program, but the interactive shell INTERACTIVE (a
#                command line), with job control and its own line editing,
#                typed at by the test; the status is what it writes to `job`
# With LEFTOVER set, it also reads one line after the program ends: whatever
# the program left unread in the terminal.
ulimit -S -c 0
# The shell's own notices (a job killed) go to a file, and the program's
# standard error stays on the terminal, as fd 3. Under job control the shell
# keeps its standard error: it hands the terminal to its jobs through it.
exec 3>&2
if [[ "${MODE:-}" == jobs || "${MODE:-}" == background* ]]; then
  set -m
else
  exec 2>"$WORK/shell.log"
fi
# STTY holds several settings, one word each, so it is split on purpose.
# shellcheck disable=SC2086
if [[ -n "${STTY:-}" ]]; then stty $STTY; fi
for i in $(seq 1 120); do echo "filler line $i of what was on the screen before"; done
stty -g >"$WORK/before"
continue_if_stopped() {
  if ((status >= 128 + 19 && status <= 128 + 22)); then
    stty -g >"$WORK/during"
    # What an interactive shell says of the stop, and then of the fg.
    printf '\n[1]+  Stopped    truly-random\n$ fg\n'
    fg
    status=$?
  fi
}
case "${MODE:-}" in
  jobs)
    "$PROG" 2>&3
    status=$?
    # Not a loop: bash breaks out of a loop when a job in it stops.
    continue_if_stopped
    continue_if_stopped
    continue_if_stopped ;;
  background)
    "$PROG" 2>&3 &
    wait $!
    stty -g >"$WORK/during"
    fg >/dev/null
    status=$? ;;
  background-piped)
    printf '100\n\n' | "$PROG" 2>&3 &
    wait $!
    status=$? ;;
  stdout-file) "$PROG" >"$WORK/out" 2>&3; status=$? ;;
  stdin-null) "$PROG" </dev/null 2>&3; status=$? ;;
  stdout-full) "$PROG" >/dev/full 2>&3; status=$? ;;
  nohup) (trap '' HUP; exec "$PROG" 2>&3); status=$? ;;
  ignoring) (trap '' "$IGNORED"; exec "$PROG" 2>&3); status=$? ;;
  # AddressSanitizer would turn core dumps off.
  cores)
    mkdir "$WORK/cores"
    (cd "$WORK/cores" && ulimit -S -c "$(ulimit -H -c)" &&
      ASAN_OPTIONS=disable_coredump=0 exec perl -e '
        my $pid = fork // die "fork: $!";
        if ($pid == 0) { exec { $ARGV[0] } @ARGV or die "exec: $!" }
        waitpid($pid, 0);
        open my $note, ">", "$ENV{WORK}/core" or die "core: $!";
        print $note ($? & 128 ? "dumped" : "none");
        close $note;
        exit($? & 127 ? 128 + ($? & 127) : $? >> 8)' "$PROG" 2>&3)
    status=$? ;;
  # LeakSanitizer cannot work under ptrace; a sanitized build runs without it.
  strace) ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=read,write,poll -o "$WORK/trace" "$PROG" 2>&3; status=$? ;;
  go-file)
    while [[ ! -e $WORK/go ]]; do sleep 0.05; done
    # $0 is for the shell VIA to expand: the program's path, passed to it.
    # shellcheck disable=SC2016
    "${VIA:-bash}" -c 'exec "$0"' "$PROG" 2>&3; status=$? ;;
  stdin-pipe) printf '100\n\n' | "$PROG" 2>&3; status=$? ;;
  loop)
    : >"$WORK/starts"
    bash --norc --noprofile -m -c \
      'for i in 1 2; do echo "$i" >>"$WORK/starts"; "$PROG"; done' 2>&3
    status=$? ;;
  dash-jobs) dash "$WORK/jobs.dash" 2>&3; status=$? ;;
  setsid) setsid -w "$PROG" 2>&3; status=$? ;;
  hung-up)
    perl -e '$SIG{HUP} = "IGNORE";
      my $pid = fork // die "fork: $!";
      if ($pid == 0) { exec { $ARGV[0] } @ARGV or die "exec: $!" }
      waitpid($pid, 0);
      open my $note, ">", "$ENV{WORK}/status.new" or die "status: $!";
      print $note ($? & 127 ? 128 + ($? & 127) : $? >> 8), "\n";
      close $note;
      rename "$ENV{WORK}/status.new", "$ENV{WORK}/status"' "$PROG" 2>"$WORK/err"
    status=$? ;;
  redirect) eval "\"\$PROG\" $REDIRECT 2>&3"; status=$? ;;
  nonblocking)
    perl -MFcntl -e 'fcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK)
      or die "fcntl: $!"; exec { $ARGV[0] } @ARGV or die "exec: $!"' "$PROG" 2>&3
    status=$? ;;
  interactive) $INTERACTIVE 2>&3; status=$(cat "$WORK/job") ;;
  *) "$PROG" 2>&3; status=$? ;;
esac
# Under wine the terminal's settings are held by wine's console host, which
# gives them back as it ends, maybe after the program: it is waited for.
if [[ -n ${TRULY_E2E_WINE:-} ]]; then
  while pgrep -s 0 -f '^[^ ]*conhost\.exe --unix' >/dev/null; do sleep 0.05; done
fi
echo "$status" >"$WORK/status.new"
stty -g >"$WORK/after"
if [[ -n "${LEFTOVER:-}" ]]; then
  IFS= read -r -t 20 rest
  printf '%s' "$rest" >"$WORK/leftover"
fi
mv "$WORK/status.new" "$WORK/status"
exec sleep 600
