# A small harness for end-to-end tests that drive the real marqil in tmux.
#
# A test script is run as `bash tests/e2e/NAME_test.sh path/to/marqil` and begins with
#     . "$(dirname "$0")/lib.sh" "$1"
# Each script gets a private tmux server (its own socket in a scratch directory), so tests
# may run in parallel. The program runs in an 80x25 pane with TERM=$E2E_TERM and a UTF-8
# locale, started as plain `marqil` (found on PATH, so that the usage text names it so) in
# the empty directory $E2E_WORK; when it ends, its exit status is kept and the pane stays as
# the program left it, so that what it leaves on the terminal can be checked.
#
#   e2e_start [ARGS...]       start `marqil ARGS` (a new pane each time; the old one ends)
#   e2e_keys KEY...           tmux send-keys: key names (Enter Escape Left Right M-s PageDown
#                             Up C-c) or text; e2e_text TEXT types TEXT literally
#   e2e_wait TEXT [SECS]      wait until the pane shows TEXT (a fixed string) and has stopped
#                             changing; status 1 on timeout (default 10 s)
#   e2e_settle                wait until the pane has stopped changing
#   e2e_screen                the pane as text, one line per row
#   e2e_row N                 row N (1-based) as text, trailing blanks dropped
#   e2e_cell ROW COL [LEN]    LEN (default 1) characters from ROW, COL (1-based)
#   e2e_attr ROW COL          the colours of a cell in PC colour numbers, "FG/BG" (15/4 is
#                             white on red; "d" is the terminal's default), then "+bold",
#                             "+rev", "+blink" when set (bold that brightens a colour on an
#                             8-colour terminal is folded into FG)
#   e2e_escapes               the pane with its escape sequences (capture-pane -e)
#   e2e_wait_attr ROW COL WANT [SECS]  wait until e2e_attr ROW COL gives WANT
#   e2e_cursor                the pane's cursor as "ROW,COL" (1-based)
#   e2e_wait_exit [SECS]      wait for the program to end; prints its exit status
#   e2e_pid                   the process id of the running program
#   e2e_tty_restored          true when the pane's terminal is back in its usual modes (line
#                             editing, echo, signals) and on its normal screen
#   check NAME CMD...         run CMD: prints "ok NAME" or "not ok NAME" (and the pane)
#   check_eq NAME GOT WANT    compare two strings: prints ok / not ok with both strings
#   e2e_done                  end of the script: exit status 1 when any check failed (the
#                             same happens at exit anyway)
#   shows TEXT, lacks TEXT    the pane holds TEXT now, or does not
#   wait_row N TEXT [SECS]    wait until row N reads TEXT and the pane has settled (default
#                             30 s)
#   said TEXT                 wait until the pane, its rows run together, holds TEXT (a
#                             message that wraps) and has settled (30 s)
#   blocks                    how many rows of the pane hold block characters (a picture)
#   lastrow TEXT              wait until the last non-blank row of the work area (rows 2-23)
#                             holds TEXT and the pane has settled; status 1 after 30 s
#   drawn N                   wait until more than N rows hold block characters
#   size FILE, head8 FILE     a file's size ("none" when missing), its first 8 bytes
#   word FILE OFF             the little-endian 16-bit word at OFF in FILE
#
# Variables a test may set before e2e_start: E2E_TERM (default tmux-256color), E2E_COLS and
# E2E_ROWS (default 80 and 25), E2E_NO_COLOR (the program's NO_COLOR; default empty, whatever
# the environment that runs the tests holds).

set -u
export LC_ALL=C.UTF-8 LANG=C.UTF-8

E2E_BIN=$(realpath "${1:?usage: bash $0 path/to/marqil}")
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/marqil-e2e.XXXXXX")
E2E_WORK="$E2E_DIR/work"
mkdir -p "$E2E_WORK" "$E2E_DIR/bin"
ln -s "$E2E_BIN" "$E2E_DIR/bin/marqil"
E2E_SOCK="$E2E_DIR/tmux.sock"
E2E_TERM=${E2E_TERM:-tmux-256color}
E2E_COLS=${E2E_COLS:-80}
E2E_ROWS=${E2E_ROWS:-25}
E2E_FAILS=0
E2E_RUN=0

e2e_tmux() { tmux -S "$E2E_SOCK" -f "$E2E_DIR/tmux.conf" "$@"; }

e2e_cleanup() {
  local rc=$?
  local sock
  for sock in "$E2E_DIR"/tmux*.sock; do tmux -S "$sock" kill-server 2>/dev/null; done
  rm -rf "$E2E_DIR"
  if [ "$E2E_FAILS" -gt 0 ]; then
    echo "# $E2E_FAILS check(s) failed"
    exit 1
  fi
  exit "$rc"
}
trap e2e_cleanup EXIT

e2e_start() {
  tmux -S "$E2E_SOCK" kill-server 2>/dev/null
  E2E_RUN=$((E2E_RUN + 1))
  # A server of its own for each run: a server that is still shutting down after
  # kill-server would make the next new-session fail ("server exited unexpectedly").
  E2E_SOCK="$E2E_DIR/tmux$E2E_RUN.sock"
  rm -f "$E2E_DIR/status"
  cat >"$E2E_DIR/tmux.conf" <<EOF
set -g status off
set -g default-terminal "$E2E_TERM"
set -g history-limit 100
EOF
  local cmd args=""
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  # The pane lives on after the program (sleep), so that its last screen can be read.
  cmd="cd $(printf '%q' "$E2E_WORK") && env TERM=$E2E_TERM LANG=C.UTF-8 LC_ALL=C.UTF-8"
  cmd+=" NO_COLOR=$(printf '%q' "${E2E_NO_COLOR:-}")"
  cmd+=" PATH=$(printf '%q' "$E2E_DIR/bin"):\$PATH marqil$args;"
  cmd+=" echo \$? > $(printf '%q' "$E2E_DIR/status"); exec sleep 3600"
  e2e_tmux new-session -d -s e2e -x "$E2E_COLS" -y "$E2E_ROWS" "sh -c $(printf '%q' "$cmd")"
}

e2e_keys() { e2e_tmux send-keys -t e2e "$@"; }
e2e_text() { e2e_tmux send-keys -t e2e -l "$1"; }
e2e_screen() { e2e_tmux capture-pane -p -t e2e; }
e2e_escapes() { e2e_tmux capture-pane -p -e -t e2e; }

e2e_wait() {
  local text=$1 secs=${2:-10} i
  for ((i = 0; i < secs * 20; i++)); do
    if e2e_screen 2>/dev/null | grep -qF -- "$text"; then
      e2e_settle
      return 0
    fi
    sleep 0.05
  done
  echo "# timed out waiting for: $text"
  return 1
}

# Until two captures 50 ms apart agree (at most a second): a frame is drawn completely.
e2e_settle() {
  local a b i
  a=$(e2e_tmux capture-pane -p -e -t e2e 2>/dev/null)
  for ((i = 0; i < 20; i++)); do
    sleep 0.05
    b=$(e2e_tmux capture-pane -p -e -t e2e 2>/dev/null)
    [ "$a" == "$b" ] && return 0
    a=$b
  done
}

e2e_row() { e2e_screen | sed -n "${1}p" | sed 's/ *$//'; }

e2e_cell() {
  local line
  line=$(e2e_screen | sed -n "${1}p")
  printf '%s\n' "${line:$(($2 - 1)):${3:-1}}"
}

# The capture with escapes (trailing blanks kept: -N) carries the colour state from cell to
# cell and from row to row; the state in force at ROW, COL is the cell's.
e2e_attr() {
  e2e_tmux capture-pane -p -e -N -t e2e | perl -CS -e '
    my ($row, $col) = @ARGV; @ARGV = ();
    my @pc = (0, 4, 2, 6, 1, 5, 3, 7);  # terminal colour to PC colour
    my ($fg, $bg, $bold, $rev, $blink) = (-1, -1, 0, 0, 0);
    sub show {
      my ($f, $b, $fl) = ($fg, $bg, "");
      my $bo = $bold;
      if ($f >= 0 && $f < 8 && $bo) { $f += 8; $bo = 0 }
      my $name = sub { my $c = shift; $c < 0 ? "d" : $c < 16 ? $pc[$c & 7] + ($c & 8) : $c };
      $fl .= "+bold" if $bo; $fl .= "+rev" if $rev; $fl .= "+blink" if $blink;
      print $name->($f), "/", $name->($b), $fl, "\n";
      exit 0;
    }
    my $y = 0;
    while (my $line = <STDIN>) {
      $y++; chomp $line; my $x = 0;
      while (length $line) {
        if ($line =~ s/^\e\[([0-9;:]*)m//) {
          my @p = split /[;:]/, $1; @p = (0) unless @p;
          while (@p) {
            my $p = shift @p;
            if ($p == 0) { ($fg, $bg, $bold, $rev, $blink) = (-1, -1, 0, 0, 0) }
            elsif ($p == 1) { $bold = 1 } elsif ($p == 22) { $bold = 0 }
            elsif ($p == 5) { $blink = 1 } elsif ($p == 25) { $blink = 0 }
            elsif ($p == 7) { $rev = 1 } elsif ($p == 27) { $rev = 0 }
            elsif ($p >= 30 && $p <= 37) { $fg = $p - 30 } elsif ($p == 39) { $fg = -1 }
            elsif ($p >= 90 && $p <= 97) { $fg = $p - 90 + 8 }
            elsif ($p >= 40 && $p <= 47) { $bg = $p - 40 } elsif ($p == 49) { $bg = -1 }
            elsif ($p >= 100 && $p <= 107) { $bg = $p - 100 + 8 }
            elsif ($p == 38 || $p == 48) {
              my $k = shift @p; my $n = $k == 5 ? shift @p : -1;
              splice @p, 0, 3 if $k == 2;
              if ($p == 38) { $fg = $n } else { $bg = $n }
            }
          }
          next;
        }
        next if $line =~ s/^\e[^a-zA-Z]*[a-zA-Z]//;
        $line =~ s/^.//s; $x++;
        show() if $y == $row && $x == $col;
      }
      show() if $y == $row;  # past the end of a short row
    }
    print "none\n";
  ' "$1" "$2"
}

e2e_wait_exit() {
  local secs=${1:-10} i
  for ((i = 0; i < secs * 20; i++)); do
    if [ -s "$E2E_DIR/status" ]; then
      e2e_settle # tmux may still be reading what the program wrote last
      cat "$E2E_DIR/status"
      return 0
    fi
    sleep 0.05
  done
  echo "timeout"
  return 1
}

e2e_wait_attr() {
  local secs=${4:-5} i
  for ((i = 0; i < secs * 20; i++)); do
    [ "$(e2e_attr "$1" "$2")" == "$3" ] && return 0
    sleep 0.05
  done
  echo "# cell $1,$2 is $(e2e_attr "$1" "$2"), not $3"
  return 1
}

e2e_cursor() {
  local y x
  read -r y x < <(e2e_tmux display -p -t e2e '#{cursor_y} #{cursor_x}')
  echo "$((y + 1)),$((x + 1))"
}

e2e_pid() { pgrep -P "$(e2e_tmux display -p -t e2e '#{pane_pid}')" -x marqil; }

e2e_tty_restored() {
  local modes
  modes=$(stty -a -F "$(e2e_tmux display -p -t e2e '#{pane_tty}')") || return 1
  [ "$(e2e_tmux display -p -t e2e '#{alternate_on}')" == 0 ] || { echo "# still on the alternate screen"; return 1; }
  for m in icanon echo isig icrnl ixon opost; do
    grep -qw -- "-$m" <<<"$modes" && { echo "# terminal left with -$m"; return 1; }
  done
  return 0
}

e2e_fail() {
  echo "not ok $1"
  E2E_FAILS=$((E2E_FAILS + 1))
  if [ "${E2E_SHOWN:-0}" != "$E2E_RUN" ]; then # the pane, once per run of the program
    E2E_SHOWN=$E2E_RUN
    e2e_screen 2>/dev/null | sed 's/^/#   |/'
  fi
}

check() {
  local name=$1
  shift
  if "$@"; then echo "ok $name"; else e2e_fail "$name"; fi
}

check_eq() {
  if [ "$2" == "$3" ]; then
    echo "ok $1"
  else
    echo "#   got:  '$2'"
    echo "#   want: '$3'"
    e2e_fail "$1"
  fi
}

e2e_done() { exit 0; }

shows() { e2e_screen | grep -qF -- "$1"; }
lacks() { ! e2e_screen | grep -qF -- "$1"; }
wait_row() {
  local i
  for ((i = 0; i < ${3:-30} * 20; i++)); do
    [ "$(e2e_row "$1")" == "$2" ] && { e2e_settle; return 0; }
    sleep 0.05
  done
  echo "# row $1 is '$(e2e_row "$1")', not '$2'"
  return 1
}
said() {
  local i
  for ((i = 0; i < 600; i++)); do
    e2e_tmux capture-pane -p -N -t e2e | tr -d '\n' | grep -qF -- "$1" && { e2e_settle; return 0; }
    sleep 0.05
  done
  echo "# not said: $1"
  return 1
}
blocks() { e2e_screen | grep -c '[█▌▐]'; }
lastrow() {
  local i
  for ((i = 0; i < 600; i++)); do
    e2e_screen | sed -n '2,23p' | grep -v '^ *$' | tail -1 | grep -qF -- "$1" && { e2e_settle; return 0; }
    sleep 0.05
  done
  echo "# the last row is not: $1"
  return 1
}
drawn() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ "$(blocks)" -gt "$1" ] && { e2e_settle; return 0; }
    sleep 0.05
  done
  return 1
}
size() { stat -c %s "$1" 2>/dev/null || echo none; }
head8() { head -c 8 "$1" 2>/dev/null; }
word() { od -An -tu2 -j "$2" -N2 "$1" 2>/dev/null | tr -d ' '; }
