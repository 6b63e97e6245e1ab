#!/usr/bin/env bash
# The terminal as a new user has it: the sizes the program fits into (80x24 leaves out the
# title bar), the terminal types it runs on (padding in their strings never shows, and one
# that cannot place the cursor is refused with a message), and Ctrl-Z, which suspends the
# program from a shell with job control and is a key for the peer in talk mode.
. "$(dirname "$0")/lib.sh" "$1"

SL1="[L]ist files [C]hange Directory  [B]atch Receive"
SL2="[Q]uit, [S]creen, [D]isp.buf, [V]iew.buf, [R]ecv, [X]mit, TI-8[5/2], [H]elp"
TITLE="            Marrowquill (MARQIL) v1.03t by W. Quarrie & O. Penhallow"

# ---- sizes -------------------------------------------------------------------------------------
# COLS ROWS LAYOUT: full (title bar, work area, status area), notitle (work area on rows 1-22,
# status area on 23-24), note (what fits, and the size needed)
while read -r cols rows layout; do
  E2E_COLS=$cols E2E_ROWS=$rows e2e_start --sim
  name="${cols}x$rows"
  case $layout in
  full)
    check "$name: Ready" e2e_wait " Ready." 30
    check_eq "$name: title bar" "$(e2e_row 1)" "$TITLE"
    check_eq "$name: key rows" "$(e2e_row 24)|$(e2e_row 25)" "$SL1|$SL2"
    check_eq "$name: Ready on row 11" "$(e2e_row 11)" " Ready."
    ;;
  notitle)
    check "$name: Ready" e2e_wait " Ready." 30
    check_eq "$name: both key rows" "$(e2e_row 23)|$(e2e_row 24)" "$SL1|$SL2"
    check_eq "$name: the key rows on red" "$(e2e_attr 23 79)|$(e2e_attr 24 79)" "15/4|15/4"
    check_eq "$name: the work area from row 1" "$(e2e_row 3)" "    ║  Marrowquill (MARQIL) V1.04         ║"
    check_eq "$name: work area blue" "$(e2e_attr 1 40)" "15/1"
    check_eq "$name: Ready on row 10" "$(e2e_row 10)" " Ready."
    check_eq "$name: the cursor under it" "$(e2e_cursor)" "11,1"
    check "$name: no size note" lacks "needs a terminal"
    # The work area scrolls within its 22 rows, the key rows stay.
    for ((i = 0; i < 8; i++)); do e2e_keys 2 5; done
    check "$name: output scrolls" wait_row 21 " Protocol set to TI-85."
    check_eq "$name: key rows after scrolling" "$(e2e_row 23)|$(e2e_row 24)" "$SL1|$SL2"
    check "$name: the banner scrolled away" lacks "V1.04"
    ;;
  note)
    check "$name: says what it needs" e2e_wait "needs a terminal of 80x24; this one is $name" 30
    ;;
  esac
  e2e_keys q
  check_eq "$name: Q" "$(e2e_wait_exit 30)" 1
  check "$name: the thank-you line stays" shows " Thank you for using Marrowquill."
done <<'EOF'
80 25 full
100 30 full
80 24 notitle
120 24 notitle
80 23 note
79 25 note
79 24 note
EOF

# A resize between 80x25 and 80x24 moves the layout along.
e2e_start --sim
e2e_wait " Ready." 30 >/dev/null
e2e_tmux resize-window -t e2e -x 80 -y 24
check "25 to 24 rows: the key rows move up" wait_row 24 "$SL2"
check_eq "25 to 24 rows: the title bar is left out" "$(e2e_row 10)" " Ready."
e2e_tmux resize-window -t e2e -x 80 -y 25
check "24 to 25 rows: the title bar is back" wait_row 1 "$TITLE"
check_eq "24 to 25 rows: the key rows" "$(e2e_row 24)|$(e2e_row 25)" "$SL1|$SL2"
e2e_keys q
e2e_wait_exit 30 >/dev/null

# ---- terminal types ------------------------------------------------------------------------------
# Padding ("$<5>" in vt100's strings) is the terminal's business: it never shows as text.
for term in vt100 vt220 ansi linux screen xterm rxvt tmux-256color; do
  E2E_TERM=$term e2e_start --sim
  check "$term: Ready" e2e_wait " Ready." 30
  check "$term: no padding shown" lacks '$<'
  e2e_keys q
  check_eq "$term: Q" "$(e2e_wait_exit 30)" 1
  check "$term: the thank-you line stays" shows " Thank you for using Marrowquill."
  check "$term: no padding left" lacks '$<'
  check "$term: terminal restored" e2e_tty_restored
done
E2E_TERM=tmux-256color

# A terminal that cannot place the cursor, or one with no description: one line on
# standard error, and status 2.
while IFS='|' read -r term message; do
  E2E_TERM=$term e2e_start --sim
  check_eq "$term: exit status" "$(e2e_wait_exit 30)" 2
  check_eq "$term: one line" "$(e2e_screen | grep -v '^$')" "$message"
  check "$term: terminal restored" e2e_tty_restored
done <<'EOF'
dumb|marqil: TERM=dumb cannot place the cursor; a full-screen terminal is needed
no-such-terminal|marqil: TERM=no-such-terminal: no description of this terminal type is installed
EOF
E2E_TERM=tmux-256color

# ---- Ctrl-Z --------------------------------------------------------------------------------------
# The program runs from an interactive shell with job control, as a user starts it.
shell_start() {
  tmux -S "$E2E_SOCK" kill-server 2>/dev/null
  E2E_RUN=$((E2E_RUN + 1))
  E2E_SOCK="$E2E_DIR/tmux$E2E_RUN.sock"
  rm -f "$E2E_DIR/status"
  printf 'set -g status off\nset -g default-terminal "%s"\n' "$E2E_TERM" >"$E2E_DIR/tmux.conf"
  local cmd="cd $(printf '%q' "$E2E_WORK") && exec env -i HOME=$(printf '%q' "$E2E_DIR")"
  cmd+=" PATH=$(printf '%q' "$E2E_DIR/bin"):/usr/bin:/bin TERM=$E2E_TERM LANG=C.UTF-8 LC_ALL=C.UTF-8"
  cmd+=" PS1='shell\$ ' bash --norc --noprofile --noediting -i"
  e2e_tmux new-session -d -s e2e -x 80 -y 25 "sh -c $(printf '%q' "$cmd")"
  e2e_wait 'shell$' 30 >/dev/null
}
run_in_shell() { # ARGS: starts marqil ARGS from the shell
  e2e_text "marqil $*; echo \$? >$(printf '%q' "$E2E_DIR/status")"
  e2e_keys Enter
}
stopped() { # the program is stopped (state T)
  local i
  for ((i = 0; i < 600; i++)); do
    [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" == T ] && return 0
    sleep 0.05
  done
  return 1
}
running() { [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" != T ]; }
resumed() { # after fg: the program's screen is back and takes keys
  rm -f "$E2E_DIR/status" # what the shell wrote when the job stopped
  e2e_text "fg; echo \$? >$(printf '%q' "$E2E_DIR/status")"
  e2e_keys Enter
  wait_row 1 "$TITLE" || return 1
  [ "$(e2e_tmux display -p -t e2e '#{alternate_on}')" == 1 ] || { echo "# not on the alternate screen"; return 1; }
  [ "$(e2e_row 25)" == "$SL2" ] || { echo "# no key rows"; return 1; }
  e2e_keys 2
  e2e_wait " Protocol set to TI-82." 30 >/dev/null
}

shell_start
run_in_shell --sim
check "from a shell: Ready" e2e_wait " Ready." 30
pid=$(pgrep -P "$(e2e_tmux display -p -t e2e '#{pane_pid}')" -x marqil)
e2e_keys C-z
check "Ctrl-Z stops the program" stopped "$pid"
check "the shell says so" e2e_wait "Stopped" 30
check "the terminal is the shell's again" e2e_tty_restored
check "fg: redrawn and taking keys" resumed
check_eq "fg: the screen as it was" "$(e2e_row 11)" " Ready."

# SIGTSTP from elsewhere does the same.
kill -TSTP "$pid"
check "SIGTSTP stops the program" stopped "$pid"
check "SIGTSTP: the terminal is the shell's again" e2e_tty_restored
check "SIGTSTP, fg: redrawn and taking keys" resumed
e2e_keys q
check "quits after fg" e2e_wait "Thank you for using Marrowquill." 30
for ((i = 0; i < 600; i++)); do [ -s "$E2E_DIR/status" ] && break; sleep 0.05; done
check_eq "exit status after fg" "$(cat "$E2E_DIR/status" 2>/dev/null)" 1

# In talk mode every key goes to the peer, Ctrl-Z included; afterwards it suspends again.
shell_start
run_in_shell --sim=echo
check "talk: Ready" e2e_wait " Ready." 30
pid=$(pgrep -P "$(e2e_tmux display -p -t e2e '#{pane_pid}')" -x marqil)
e2e_keys t
check "talk: started" wait_row 24 " Talk"
e2e_keys C-z
check "talk: Ctrl-Z is sent and echoed back" wait_row 17 "→"
check_eq "talk: shown in the send pane" "$(e2e_row 10)" "→"
check "talk: not stopped" running "$pid"
e2e_keys C-c
check "talk: Ctrl-C ends it" e2e_wait "Ready. [Talk Terminated]" 30
e2e_keys C-z
check "after talk: Ctrl-Z stops the program again" stopped "$pid"
check "after talk: fg" resumed
e2e_keys q
check "talk: quits" e2e_wait "Thank you for using Marrowquill." 30
for ((i = 0; i < 600; i++)); do [ -s "$E2E_DIR/status" ] && break; sleep 0.05; done
check_eq "talk: exit status" "$(cat "$E2E_DIR/status" 2>/dev/null)" 1
# The shell ends before the scratch directory goes.
e2e_text "exit"
e2e_keys Enter
for ((i = 0; i < 600; i++)); do e2e_tmux has-session -t e2e 2>/dev/null || break; sleep 0.05; done

e2e_done
