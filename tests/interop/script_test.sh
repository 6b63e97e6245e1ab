#!/usr/bin/env bash
# Transfers with no terminal: the real binary with standard input, output and error on files
# (</dev/null >out 2>err) against the virtual calculator, on the simulated cable and across
# a shared-file cable to a `marqil --calc` process. The files it saves are read back by
# libtifiles and libpng (filecheck); exit statuses and the words on standard error are
# checked, and so are the ways a wait ends: --timeout, SIGINT and SIGTERM.
#
#   bash script_test.sh path/to/marqil path/to/marqil_filecheck
. "$(dirname "$0")/../e2e/lib.sh" "$1"
FC=$(realpath "${2:?usage: bash $0 path/to/marqil path/to/marqil_filecheck}")
M=$E2E_BIN
cd "$E2E_WORK" || exit 1

# run ARGS...: one run with no terminal; its status in $st, its words in err, its output in out.
run() {
  "$M" "$@" </dev/null >out 2>err
  st=$?
}
has() { grep -qxF -- "$1" err; }
# Waits (up to 60 s) until FILE holds a line that is TEXT.
waitline() {
  local i
  for ((i = 0; i < 1200; i++)); do
    grep -qxF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "# $1 never showed: $2"
  cat "$1"
  return 1
}
# The files in the current directory, hidden ones included, one line.
files() { ls -A | grep -vx -e out -e err -e calcerr -e cable | tr '\n' ' '; }
fresh() { rm -rf -- ./* ./.[!.]* 2>/dev/null; }

# mkgroup FILE NAME:TYPE:SIZE...: a TI-85 group file of programs (or any type) with SIZE bytes
# of data each (a length word and filler).
mkgroup() {
  perl -e '
    my $out = shift; my $sec = "";
    for my $v (@ARGV) {
      my ($n, $t, $sz) = split /:/, $v;
      my $d = pack("v", $sz - 2) . ("\x2B" x ($sz - 2));
      my $hp = pack("vCC", length $d, hex $t, length $n) . $n;
      $sec .= pack("v", length $hp) . $hp . pack("v", length $d) . $d;
    }
    my $sum = 0; $sum += $_ for unpack("C*", $sec);
    open my $f, ">:raw", $out or die;
    print $f "**TI85**\x1a\x0c\x00" . sprintf("%-42s", "made by the tests")
      . pack("v", length $sec) . $sec . pack("v", $sum & 0xFFFF);' "$@"
}

# ---- --recv -------------------------------------------------------------------------------
run --sim --recv=got.85g
check_eq "recv: status" "$st" 0
check_eq "recv: nothing on standard output" "$(cat out)" ""
check "recv: the result in words" has "Received 5 variables into got.85g."
check "recv: one line per variable" has "Received PIC1, 1010 bytes"
check_eq "recv: no packet traces" "$(grep -c -e 'Receiving header' -e '<' err)" 0
check_eq "recv: libtifiles reads it" "$("$FC" group got.85g)" "TI85 5 A LIST1 STR1 DEMO PIC1"

run --sim=82 --recv=got.82g
check_eq "recv 82: status" "$st" 0
check "recv 82: the result in words" has "Received 5 variables into got.82g."
check_eq "recv 82: libtifiles reads it" "$("$FC" group got.82g | cut -d' ' -f1,2)" "TI82 5"

run --sim --sim-send=backup --recv=mem.85b
check_eq "recv backup: status" "$st" 0
check "recv backup: the result in words" has "Received a backup into mem.85b."
check_eq "recv backup: libtifiles reads it" "$("$FC" backup mem.85b)" "TI85 backup"

run --sim --recv=nodir/x.85g
check_eq "recv into a missing directory: status" "$st" 1
check "recv into a missing directory: why" has "Can't write nodir/x.85g: No such file or directory."

# ---- --send -------------------------------------------------------------------------------
mkgroup one.85g ONE:12:40
mkgroup two.85g TWO:12:300 THREE:12:20
run --sim --send=one.85g --send=two.85g --recv=back.85g
check_eq "send twice then recv: status" "$st" 0
check "send: the first file" has "Sent 1 variable from one.85g."
check "send: the second file" has "Sent 2 variables from two.85g."
check "send: one line per variable" has "Sent TWO, 300 bytes"
check_eq "send: what was sent comes back, in order" "$("$FC" group back.85g)" \
  "TI85 8 A LIST1 STR1 DEMO PIC1 ONE TWO THREE"

mkgroup big.85g BIG:12:3000
run --sim --sim-memory=1000 --send=big.85g --recv=never.85g
check_eq "send refused: status" "$st" 1
check "send refused: why" has "The calculator refused BIG: out of memory."
check_eq "send refused: nothing after it runs" "$(files | grep -c never)" 0

run --sim --send=nothere.85g
check_eq "send a missing file: status" "$st" 1
check "send a missing file: why" has "Can't open nothere.85g: No such file or directory."
head -c 20 one.85g >short.85g
run --sim --send=short.85g
check_eq "send a cut file: status" "$st" 1
check "send a cut file: why" has "short.85g is not a group file, or is cut short: nothing sent."

# ---- --screen -----------------------------------------------------------------------------
run --sim --screen=s.png --screen=s.dmp
check_eq "screen: status" "$st" 0
check "screen: the picture in words" has "Saved the TI-85 screen as s.png (512x256 pixels)."
check "screen: the dump in words" has "Saved the TI-85 screen as s.dmp."
check_eq "screen: the dump's size" "$(stat -c %s s.dmp)" 1081
check_eq "screen: every pixel of the picture is the dump's" "$("$FC" png s.png s.dmp 4)" "same 512x256"
run --sim=82 --png-scale=2 --screen=s82.png --screen=s82.dmp
check_eq "screen 82: status" "$st" 0
check_eq "screen 82: every pixel at scale 2" "$("$FC" png s82.png s82.dmp 2)" "same 192x128"

# ---- bad usage ----------------------------------------------------------------------------
for bad in --bogus --timeout=abc --timeout=0 --png-scale=0 -x; do
  run --sim --recv=x.85g "$bad"
  check_eq "bad usage $bad: status" "$st" 2
  check "bad usage $bad: says which" grep -qF -- "bad option $bad" err
done
check_eq "bad usage: no file" "$(files | grep -c 'x.85g')" 0

# ---- the waits: --timeout and the signals -------------------------------------------------
fresh
run --sim=echo --recv=t.85g --timeout=1
check_eq "timeout, a peer that never sends: status" "$st" 1
check "timeout: why" has "No answer from the calculator for 1 second: gave up."
check_eq "timeout: no file" "$(files)" ""

run --cable=cable --recv=t.85g --timeout=0.5
check_eq "timeout, nobody at the cable's far end: status" "$st" 1
check "timeout on the cable: why" has "No answer from the calculator for 0.5 seconds: gave up."
check_eq "timeout on the cable: no file" "$(files)" ""

run --sim=echo --batch=quiet --timeout=0.5
check_eq "batch: no transfer for the timeout ends it: status" "$st" 0
check "batch: how it ended" has "No transfer for 0.5 seconds: batch ended; 0 files saved."

"$M" --sim=echo --recv=i.85g </dev/null >out 2>err &
pid=$!
check "SIGINT: the program waits" waitline err "Waiting for the calculator to send..."
kill -INT $pid
wait $pid
check_eq "SIGINT while waiting: status" "$?" 130
check "SIGINT: in words" has "Interrupted by SIGINT."
check_eq "SIGINT: no file" "$(files | grep -c i.85g)" 0

# Batch receive on the simulated cable: the calculator sends again and again, until SIGTERM.
fresh
"$M" --sim --batch=got </dev/null >out 2>err &
pid=$!
check "batch: a third file" waitline err "Received 5 variables into got/A-3.85g."
kill -TERM $pid
wait $pid
check_eq "batch ended by SIGTERM: status" "$?" 143
check "batch: how it ended" grep -q "^Interrupted by SIGTERM.*files saved\.$" err
saved=$(grep -c '^Received 5 variables into got/' err)
check_eq "batch: every file it named is there, and nothing else" "$(ls -A got | wc -l)" "$saved"
for f in got/A.85g got/A-2.85g got/A-3.85g; do
  check_eq "batch: libtifiles reads $f" "$("$FC" group $f)" "TI85 5 A LIST1 STR1 DEMO PIC1"
done

# ---- across a cable to another process ----------------------------------------------------
fresh
mkgroup one.85g ONE:12:40
"$M" --calc --cable=cable 2>calcerr &
calc=$!
run --cable=cable --send=one.85g --recv=cb.85g --screen=c.png --screen=c.dmp
check_eq "cable: status" "$st" 0
check "cable: the send in words" has "Sent 1 variable from one.85g."
check_eq "cable: the receive brings the memory, the sent variable last" "$("$FC" group cb.85g)" \
  "TI85 6 A LIST1 STR1 DEMO PIC1 ONE"
check "cable: the screen in words" has "Saved the TI-85 screen as c.png (512x256 pixels)."
check_eq "cable: the screen as a picture" "$("$FC" png c.png c.dmp 4)" "same 512x256"
kill -TERM $calc
wait $calc
"$M" --calc=82 --cable=cable 2>calcerr &
calc=$!
run --cable=cable --model=82 --screen=c82.png --screen=c82.dmp
check_eq "cable, TI-82 protocol: status" "$st" 0
check_eq "cable, TI-82 protocol: the screen as a picture" "$("$FC" png c82.png c82.dmp 4)" "same 384x256"
kill -TERM $calc
wait $calc

# Runs the calculator $calc in slices of 10 ms, stopped in between, until CMD holds (at most
# 1200 slices), and leaves it stopped: the transfer is caught where CMD says, however fast it
# goes.
slices() {
  local i
  kill -STOP $calc
  for ((i = 0; i < 1200; i++)); do
    kill -CONT $calc
    sleep 0.01
    kill -STOP $calc
    "$@" && return 0
  done
  return 1
}

# SIGTERM in the middle of a transfer: a small variable arrives, then the calculator is
# stopped in the middle of a long one; the signal leaves no file, not even a partial one.
# The PC end listens first, so that the calculator finds a PC waiting when it comes.
mkgroup long.85g SMALL:12:10 LONG:12:20000
"$M" --cable=cable --recv=mid.85g </dev/null >out 2>err &
pid=$!
check "mid-transfer: the PC end listens" waitline err "Waiting for the calculator to send..."
"$M" --calc --cable=cable --sim-load=long.85g 2>calcerr &
calc=$!
check "mid-transfer: the first variable arrives" slices grep -qF "Received SMALL, 10 bytes" err
kill -TERM $pid
wait $pid
check_eq "SIGTERM mid-transfer: status" "$?" 143
check "SIGTERM mid-transfer: in words" has "Interrupted by SIGTERM; the transfer in progress is not saved."
check_eq "SIGTERM mid-transfer: no file, not even a hidden one" "$(ls -A | grep -c -e mid -e '^\.')" 0
kill -CONT $calc
kill -TERM $calc
wait $calc

# And --timeout in the middle of a transfer, the calculator stopped the same way.
"$M" --cable=cable --recv=mid.85g --timeout=2.5 </dev/null >out 2>err &
pid=$!
check "timeout mid-transfer: the PC end listens" waitline err "Waiting for the calculator to send..."
"$M" --calc --cable=cable --sim-load=long.85g 2>calcerr &
calc=$!
check "timeout mid-transfer: the first variable arrives" slices grep -qF "Received SMALL, 10 bytes" err
wait $pid
check_eq "timeout mid-transfer: status" "$?" 1
check "timeout mid-transfer: in words" \
  has "No answer from the calculator for 2.5 seconds: gave up; the transfer in progress is not saved."
check_eq "timeout mid-transfer: no file, not even a hidden one" "$(ls -A | grep -c -e mid -e '^\.')" 0
kill -CONT $calc
kill -TERM $calc
wait $calc

# ---- standard error on a terminal: the progress bar --------------------------------------
# In a tmux pane; the calculator is stopped in the middle of the long variable, so the bar
# stands still to be read.
e2e_start --cable=cable --recv=bar.85g
check "bar: the PC end listens" e2e_wait "Waiting for the calculator to send..."
"$M" --calc --cable=cable --sim-load=long.85g 2>calcerr &
calc=$!
# Until the bar has moved on from 0 bytes.
barmoved() {
  e2e_settle
  e2e_screen | grep -qE '^Receiving LONG .* [1-9][0-9]* of 20000 bytes'
}
check "bar: the long variable comes" slices barmoved
bar=$(e2e_screen | grep "^Receiving LONG")
check "bar: name, bar, bytes of bytes, rate" \
  grep -qE '^Receiving LONG +\[#*\.*\] [0-9]+ of 20000 bytes +[0-9.]+ K?B/s *$' <<<"$bar"
echo "# $bar"
check_eq "bar: in place of lines per variable" "$(e2e_screen | grep -c '^Received SMALL')" 0
kill -TERM "$(e2e_pid)"
check_eq "bar: SIGTERM's status" "$(e2e_wait_exit)" 143
check "bar: the end in words" e2e_wait "Interrupted by SIGTERM; the transfer in progress is not saved."
check_eq "bar: the bar is gone" "$(e2e_screen | grep -c 'Receiving LONG')" 0
check_eq "bar: no file" "$(ls -A | grep -c -e bar -e '^\.')" 0
kill -CONT $calc
kill -TERM $calc
wait $calc

# ---- batch: not a directory ---------------------------------------------------------------
run --sim --batch=long.85g
check_eq "batch into a file: status" "$st" 1
check "batch into a file: why" has "long.85g is not a directory."

e2e_done
