#!/usr/bin/env bash
# Talk mode and the cable between processes in the real binary: T against the echo peer on
# the simulated cable; two instances talking over --cable, both typing at once while every
# core is busy, then one leaving talk while the other types on; and a 30 KB group received
# with R from a `marqil --calc` process across --cable while every core is busy.
. "$(dirname "$0")/lib.sh" "$1"

BG_PIDS=()
talk_cleanup() {
  local p
  for p in "${BG_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${BG_PIDS[@]}"; do wait "$p" 2>/dev/null; done
}
trap 'rc=$?; talk_cleanup; (exit $rc); e2e_cleanup' EXIT


# ---- talk with the echo peer ------------------------------------------------------------------

e2e_start --sim=echo
check "echo: starts" e2e_wait "Ready."
e2e_keys t
check "echo: status line" wait_row 24 " Talk"
check_eq "echo: second status line" "$(e2e_row 25)" " Press both shift keys (Ctrl-C) simultaneously to exit."
check_eq "echo: send pane cyan" "$(e2e_attr 10 40)" "15/3"
check_eq "echo: receive pane green" "$(e2e_attr 20 40)" "15/2"
check_eq "echo: status red" "$(e2e_attr 24 40)" "15/4"
e2e_text "hello"
e2e_keys Enter
e2e_text "world"
check "echo: typed text in the send pane" wait_row 11 "world"
check_eq "echo: first line" "$(e2e_row 10)" "hello"
check_eq "echo: typed text in black" "$(e2e_attr 10 1)" "0/3"
# The carriage return comes back, and starts a new line there as it does in the send pane.
check "echo: the echo in the receive pane" wait_row 18 "world"
check_eq "echo: the line the return ended" "$(e2e_row 17)" "hello"
check_eq "echo: echo in black on green" "$(e2e_attr 17 1)" "0/2"
e2e_keys C-c
check "echo: both shift keys end the mode" e2e_wait "Ready. [Talk Terminated]"
check_eq "echo: closing message at the top of the work area" "$(e2e_row 3)" " Ready. [Talk Terminated]"
check_eq "echo: work area cleared" "$(e2e_row 10)$(e2e_row 17)" ""
check_eq "echo: status lines back" "$(e2e_row 24)" "[L]ist files [C]hange Directory  [B]atch Receive"
e2e_keys q
check "echo: quits" e2e_wait "Thank you for using Marrowquill."

# ---- two instances over --cable -------------------------------------------------------------

CABLE="$E2E_DIR/cable"
e2e_start --cable="$CABLE"
check "cable: first starts" e2e_wait "Ready."
# The second instance in a session of its own on the same tmux server.
e2e_tmux new-session -d -s peer -x 80 -y 25 "cd $(printf '%q' "$E2E_WORK") && env TERM=$E2E_TERM LANG=C.UTF-8 LC_ALL=C.UTF-8 $(printf '%q' "$E2E_BIN") --cable=$(printf '%q' "$CABLE"); exec sleep 3600"
peer_screen() { e2e_tmux capture-pane -p -t peer; }
peer_row() { peer_screen | sed -n "${1}p" | sed 's/ *$//'; }
peer_wait_row() {
  local i
  for ((i = 0; i < ${3:-10} * 20; i++)); do
    [ "$(peer_row "$1")" == "$2" ] && return 0
    sleep 0.05
  done
  echo "# peer row $1 is '$(peer_row "$1")', not '$2'"
  return 1
}
peer_pane() { peer_screen | sed -n "${1},${2}p" | tr -d '\n' | sed 's/ *$//'; }
peer_wait_pane() {
  local i
  for ((i = 0; i < ${4:-30} * 20; i++)); do
    [ "$(peer_pane "$1" "$2")" == "$3" ] && return 0
    sleep 0.05
  done
  echo "# peer rows $1-$2 are '$(peer_pane "$1" "$2")'"
  return 1
}
pane() { e2e_screen | sed -n "${1},${2}p" | tr -d '\n' | sed 's/ *$//'; }
wait_pane() {
  local i
  for ((i = 0; i < ${4:-30} * 20; i++)); do
    [ "$(pane "$1" "$2")" == "$3" ] && return 0
    sleep 0.05
  done
  echo "# rows $1-$2 are '$(pane "$1" "$2")'"
  return 1
}
check "cable: second starts" peer_wait_row 11 " Ready."
e2e_keys t
e2e_tmux send-keys -t peer t
check "cable: first in talk" wait_row 24 " Talk"
check "cable: second in talk" peer_wait_row 24 " Talk"
e2e_text "from the first"
check "cable: the second receives" peer_wait_row 17 "from the first"
e2e_tmux send-keys -t peer -l "and back from the second"
check "cable: the first receives" wait_row 17 "and back from the second"
check_eq "cable: first send pane" "$(e2e_row 10)" "from the first"
check_eq "cable: second send pane" "$(peer_row 10)" "and back from the second"

# Both type 400 characters at once (five rows of a pane, command letters among them) while
# every core is busy: the two take turns, neither waits for ever, and each receive pane ends
# up with what the other typed.
for ((i = 0; i < $(nproc); i++)); do
  timeout 900 sh -c 'while :; do :; done' &
  BG_PIDS+=("$!")
done
e2e_keys C-c
check "cable: first leaves talk" e2e_wait "Ready. [Talk Terminated]"
e2e_tmux send-keys -t peer C-c
check "cable: second leaves talk" peer_wait_row 3 " Ready. [Talk Terminated]"
e2e_keys t
e2e_tmux send-keys -t peer t
check "cable: first in talk again" wait_row 24 " Talk"
check "cable: second in talk again" peer_wait_row 24 " Talk"
A_TEXT=$(perl -e 'my @c = ("a" .. "z"); print join "", map { $c[$_ * 7 % 26] } 1 .. 400')
B_TEXT=$(perl -e 'my @c = ("A" .. "Z", "l", "h", "q", "r"); print join "", map { $c[$_ * 11 % 30] } 1 .. 400')
t0=$(date +%s%N)
e2e_tmux send-keys -t e2e -l "$A_TEXT"
e2e_tmux send-keys -t peer -l "$B_TEXT"
check "both: the second receives all the first typed" peer_wait_pane 17 21 "$A_TEXT" 600
check "both: the first receives all the second typed" wait_pane 17 21 "$B_TEXT" 600
echo "# 400 bytes each way in $((($(date +%s%N) - t0) / 1000000)) ms with $(nproc) busy loops"
check_eq "both: the first's send pane" "$(pane 10 14)" "$A_TEXT"
check_eq "both: the second's send pane" "$(peer_pane 10 14)" "$B_TEXT"

# The first leaves talk; the second types on. Its key waits, is given up with one line, and
# the keys typed meanwhile (l, h, q among them) are dropped: none runs as a command.
e2e_keys C-c
check "leave: the first leaves talk with one Ctrl-C" e2e_wait "Ready. [Talk Terminated]" 60
e2e_tmux send-keys -t peer -l "x"
e2e_tmux send-keys -t peer -l "lhq"
peer_shows() {
  local i
  for ((i = 0; i < ${2:-30} * 20; i++)); do
    peer_screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "# the peer does not show '$1'"
  return 1
}
check "leave: the second says nobody took the key" peer_shows "No answer from the other end for 2 s: key dropped." 60
check_eq "leave: one line says so" "$(peer_screen | grep -cF 'No answer from the other end')" "1"
check_eq "leave: the keys typed meanwhile are not echoed" "$(peer_screen | grep -c 'xlhq')" "0"
e2e_tmux send-keys -t peer C-c
check "leave: one Ctrl-C ends the second's talk" peer_wait_row 3 " Ready. [Talk Terminated]" 60
check "leave: its status lines are back" peer_wait_row 24 "[L]ist files [C]hange Directory  [B]atch Receive"
check_eq "leave: its panes are cleared" "$(peer_pane 10 23)" ""
# Both still answer a command, and nothing typed during talk ran as one.
e2e_keys 5
e2e_tmux send-keys -t peer 2
check "leave: the first answers" said "Protocol set to TI-85."
check "leave: the second answers" peer_wait_row 4 " Protocol set to TI-82."
check_eq "leave: the second ran nothing else" "$(peer_pane 5 23)" ""
e2e_tmux kill-session -t peer

# ---- a transfer from --calc across --cable, with every core busy ----------------------------

# A TI-85 group of three 10 KB programs.
perl -e '
  my $data = "";
  for my $i (0 .. 2) {
    my $name = "BIG$i";
    my $body = join "", map { chr(($_ * 7 + $i * 13 + ($_ >> 8)) & 0xFF) } 0 .. 10239;
    my $hdr = pack("vCC", length $body, 0x12, length $name) . $name;
    $data .= pack("v", length $hdr) . $hdr . pack("v", length $body) . $body;
  }
  my $sum = 0;
  $sum += $_ for unpack("C*", $data);
  my $head = "**TI85**\x1a\x0c\x00" . "Comment 42 chars" . (" " x 25) . ".";
  open(my $f, ">:raw", $ARGV[0]) or die;
  print $f $head, pack("v", length $data), $data, pack("v", $sum & 0xFFFF);
' "$E2E_DIR/big.85g"

CABLE2="$E2E_DIR/cable2"
"$E2E_BIN" --calc --cable="$CABLE2" --sim-load="$E2E_DIR/big.85g" --sim-memory=60000 \
  2>"$E2E_DIR/calc.err" &
CALC=$!
BG_PIDS+=("$CALC")

e2e_start --cable="$CABLE2"
check "calc: starts" e2e_wait "Ready."
t0=$(date +%s%N)
e2e_keys r
check "calc: 30 KB received under load" e2e_wait "Save to file?" 600
echo "# received in $((($(date +%s%N) - t0) / 1000000)) ms with $(nproc) busy loops"
check_eq "calc: no break" "$(e2e_screen | grep -cF -e ' break. ' -e 'User break')" "0"
check "calc: three programs listed" e2e_wait "name BIG2."
e2e_text "got.85g"
e2e_keys Enter
check "calc: saved" e2e_wait "Done!" 20
check "calc: the file is the one the calculator holds" cmp -s "$E2E_DIR/big.85g" "$E2E_WORK/got.85g"

# X sends the group back, and S fetches the calculator's screen, across the same cable.
e2e_keys x
check "calc: X asks for the file" e2e_wait "Send what file?"
e2e_text "got.85g"
e2e_keys Enter
check "calc: 30 KB sent under load" e2e_wait "Data transfered successfully." 600
check_eq "calc: no break in X" "$(e2e_screen | grep -cF -e ' break. ' -e 'User break' -e 'Error')" "0"
e2e_keys s
check "calc: S draws the screen" e2e_wait "█" 60
e2e_keys Escape # at the first pause: the drawing stops, the save is still offered
check "calc: S offers to save the screen" e2e_wait "Save to file?" 20
e2e_text "scr.85g"
e2e_keys Enter
check "calc: screen saved" e2e_wait "Done!" 20
check_eq "calc: a 1,081-byte screen dump" "$(stat -c %s "$E2E_WORK/scr.85g" 2>&1)" "1081"
e2e_keys q
check "calc: quits" e2e_wait "Thank you for using Marrowquill."

# A signal ends the calculator: it leaves the cable and exits 0.
kill -TERM "$CALC"
wait "$CALC"
check_eq "calc: ends with status 0 on SIGTERM" "$?" "0"
check "calc: reports it stopped" grep -q "virtual calculator stopped" "$E2E_DIR/calc.err"

"$E2E_BIN" --calc 2>"$E2E_DIR/usage.err"
check_eq "calc: without --cable a usage error" "$?" "2"
check "calc: usage error names --cable" grep -q -- "--cable" "$E2E_DIR/usage.err"
e2e_done
