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
# Every line on standard error starts with "marqil: "; has TEXT finds the line "marqil: TEXT".
has() { grep -qxF -- "marqil: $1" err; }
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
check_eq "recv: every line starts with marqil:" "$(grep -vc '^marqil: ' err)" 0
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

# With no terminal and no transfer asked for, a bad option is still named first, in one line.
while IFS='|' read -r args line; do
  read -ra a <<<"$args"
  run "${a[@]}"
  check_eq "no terminal, $args: status" "$st" 2
  check_eq "no terminal, $args: the one line" "$(cat err)" "marqil: $line"
done <<'CASES'
-z|bad option -z (marqil --help lists them)
--sim -z|bad option -z (marqil --help lists them)
--png-scale=65|bad option --png-scale=65: the value must be 1 to 64
--png-scale 65 --recv=x.85g|bad option --png-scale 65: the value must be 1 to 64
--recv|bad option --recv: it needs a value
--calc --cable=cable --bogus|bad option --bogus (marqil --help lists them)
--device=/dev/ttyUSB0 --sim --recv=x.85g|bad option --sim: --device=/dev/ttyUSB0 chooses another cable
--recv=x.85g --sim -p2|bad option -p2: --sim chooses another cable
--sim --cable cable --screen=x.png|bad option --cable cable: --sim chooses another cable
--calc --cable=cable --gray=pty|bad option --gray=pty: --cable=cable chooses another cable
--sim|standard input and output must be a terminal
CASES
check_eq "two cables: nothing received or fetched" "$(files | grep -cE 'x\.(85g|png)')" 0

# The value as the next argument, and "-" as standard input for --send.
mkgroup one.85g ONE:12:40
run --sim --send one.85g --recv back.85g
check_eq "values as the next argument: status" "$st" 0
check "values as the next argument: the send" has "Sent 1 variable from one.85g."
check "values as the next argument: the receive" has "Received 6 variables into back.85g."
"$M" --sim --send - --recv=fromin.85g <one.85g >out 2>err
check_eq "send from standard input: status" "$?" 0
check "send from standard input: in words" has "Sent 1 variable from standard input."
check_eq "send from standard input: it arrived" "$("$FC" group fromin.85g)" "TI85 6 A LIST1 STR1 DEMO PIC1 ONE"
head -c 30 one.85g | "$M" --sim --send=- >out 2>err
check_eq "send a cut file from standard input: status" "$?" 1
check "send a cut file from standard input: why" \
  has "standard input is not a group file, or is cut short: nothing sent."
# A signal while standard input is still being read: nothing is sent, and it says so once.
mkfifo slowin
exec 5<>slowin
"$M" --sim --send - <slowin >out 2>err &
pid=$!
# Blocked in read(2) on its standard input (the call's number on x86-64, on arm64).
readingin() { grep -qE '^(0|63) 0x0 ' "/proc/$pid/syscall" 2>/dev/null; }
for ((i = 0; i < 1200; i++)); do readingin && break; sleep 0.05; done
check "send from a silent standard input: it reads" readingin
kill -INT $pid
wait $pid
check_eq "send from a silent standard input, SIGINT: status" "$?" 130
check_eq "send from a silent standard input, SIGINT: one line" "$(cat err)" "marqil: Interrupted by SIGINT; nothing sent."
exec 5>&-
rm -f slowin
head -c 70000 /dev/zero | "$M" --sim --send=- >out 2>err
check_eq "send too much from standard input: status" "$?" 1
check "send too much from standard input: why" has "Standard input is larger than any group file: nothing sent."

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
check "SIGINT: the program waits" waitline err "marqil: Waiting for the calculator to send..."
kill -INT $pid
wait $pid
check_eq "SIGINT while waiting: status" "$?" 130
check "SIGINT: in words" has "Interrupted by SIGINT."
check_eq "SIGINT: no file" "$(files | grep -c i.85g)" 0

# Batch receive on the simulated cable: the calculator sends again and again, until SIGTERM.
fresh
"$M" --sim --batch=got </dev/null >out 2>err &
pid=$!
check "batch: a third file" waitline err "marqil: Received 5 variables into got/A-3.85g."
kill -TERM $pid
wait $pid
check_eq "batch ended by SIGTERM: status" "$?" 143
check "batch: how it ended" grep -q "^marqil: Interrupted by SIGTERM.*files saved\.$" err
saved=$(grep -c '^marqil: Received 5 variables into got/' err)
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
# A screen asked in the other model's protocol: what came is no screen, and the model that
# answered is named, with the option that asks it in its own.
run --cable=cable --model=82 --screen=w.png
check_eq "cable, a TI-85 asked as a TI-82: status" "$st" 1
check_eq "cable, a TI-85 asked as a TI-82: why, and what to do" "$(tail -2 err)" \
  "marqil: The calculator sent no screen: nothing saved.
marqil: The calculator is a TI-85: give --model=85 to ask it in its protocol."
check_eq "cable, a TI-85 asked as a TI-82: no file" "$(ls -A | grep -c w.png)" 0
kill -TERM $calc
wait $calc
"$M" --calc=82 --cable=cable 2>calcerr &
calc=$!
run --cable=cable --model=82 --screen=c82.png --screen=c82.dmp
check_eq "cable, TI-82 protocol: status" "$st" 0
check_eq "cable, TI-82 protocol: the screen as a picture" "$("$FC" png c82.png c82.dmp 4)" "same 384x256"
run --cable=cable --screen=w.png
check_eq "cable, a TI-82 asked as a TI-85: status" "$st" 1
check "cable, a TI-82 asked as a TI-85: its variables came" has "Received DEMO, 12 bytes"
check_eq "cable, a TI-82 asked as a TI-85: why, and what to do" "$(tail -2 err)" \
  "marqil: The calculator sent no screen: nothing saved.
marqil: The calculator is a TI-82: give --model=82 to ask it in its protocol."
check_eq "cable, a TI-82 asked as a TI-85: no file" "$(ls -A | grep -c w.png)" 0
kill -TERM $calc
wait $calc

# ---- behind a GrayLink on a pseudo-terminal ----------------------------------------------
# The calculator runs as `marqil --calc --gray=pty`, its standard input a pipe held open here
# (a line presses its SEND key); every transfer for scripts opens the pseudo-terminal it prints.
fresh
mkgroup one.85g ONE:12:40
mkfifo calcin
exec 3<>calcin
"$M" --calc --gray=pty <&3 >calcout 2>calcerr &
calc=$!
for ((i = 0; i < 1200; i++)); do grep -q '^/dev/' calcout 2>/dev/null && break; sleep 0.05; done
pts=$(head -1 calcout)
check "gray: a pseudo-terminal" test -c "$pts"
run --gray="$pts" --screen=g.png --screen g.dmp --send=one.85g
check_eq "gray: screen and send, status" "$st" 0
check "gray: the picture in words" has "Saved the TI-85 screen as g.png (512x256 pixels)."
check_eq "gray: the screen as a picture" "$("$FC" png g.png g.dmp 4)" "same 512x256"
check "gray: the send in words" has "Sent 1 variable from one.85g."
"$M" --gray "$pts" --recv=g.85g </dev/null >out 2>err &
pid=$!
check "gray: the receive waits" waitline err "marqil: Waiting for the calculator to send..."
echo >&3
wait $pid
check_eq "gray: receive, status" "$?" 0
check_eq "gray: the receive brings the memory, the sent variable last" "$("$FC" group g.85g)" \
  "TI85 6 A LIST1 STR1 DEMO PIC1 ONE"
"$M" --gray="$pts" --batch=gb </dev/null >out 2>err &
pid=$!
check "gray: the batch waits" waitline err "marqil: Saving every transfer into gb until stopped..."
echo >&3
check "gray: the batch saves one" waitline err "marqil: Received 6 variables into gb/A.85g."
kill -TERM $pid
wait $pid
check_eq "gray: batch ended by SIGTERM, status" "$?" 143
check_eq "gray: libtifiles reads the batch's file" "$("$FC" group gb/A.85g)" "TI85 6 A LIST1 STR1 DEMO PIC1 ONE"
run --gray="$pts" --recv=t.85g --timeout=1
check_eq "gray: --timeout with no SEND, status" "$st" 1
check "gray: --timeout in words" has "No answer from the calculator for 1 second: gave up."
check_eq "gray: --timeout saves nothing" "$(ls -A | grep -c -e '^t\.85g' -e '^\.t\.85g')" 0
kill -TERM $calc
wait $calc
exec 3>&-
rm -f calcin calcout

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
check "mid-transfer: the PC end listens" waitline err "marqil: Waiting for the calculator to send..."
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

# And --timeout in the middle of a transfer, the calculator stopped the same way. The time
# limit is below the time after which a transfer that stands still counts as given up, and
# the calculator is on the cable first (stopped there), as a calculator that finds a PC
# already listening waits a few seconds before it sends.
waituntil() { # CONDITION: waits (up to 60 s) until the shell condition holds
  local i
  for ((i = 0; i < 1200; i++)); do
    eval "$1" && return 0
    sleep 0.05
  done
  echo "# never came true: $1"
  return 1
}
slotstaken() { # the number of the cable file's two slots that hold a pid
  local n=0 off
  for off in 64 128; do
    [ "$(od -An -tu4 -j$off -N4 cable 2>/dev/null | tr -d ' ')" != 0 ] && [ -s cable ] && n=$((n + 1))
  done
  echo $n
}
rm -f cable
"$M" --calc --cable=cable --sim-load=long.85g 2>calcerr &
calc=$!
check "timeout mid-transfer: the calculator joins" waituntil '[ "$(slotstaken)" = 1 ]'
kill -STOP $calc
"$M" --cable=cable --recv=mid.85g --timeout=2.5 </dev/null >out 2>err &
pid=$!
check "timeout mid-transfer: the PC end listens" waitline err "marqil: Waiting for the calculator to send..."
check "timeout mid-transfer: the first variable arrives" slices grep -qF "Received SMALL, 10 bytes" err
wait $pid
check_eq "timeout mid-transfer: status" "$?" 1
# The calculator stopped between two bits leaves the lines still (the time limit ends the wait);
# stopped in the middle of one, both lines low (the stuck-low break ends it, and says so).
midend() {
  has "No answer from the calculator for 2.5 seconds: gave up; the transfer in progress is not saved." ||
    grep -qxE "marqil: Both lines of the cable stayed low for [0-9]+\.[0-9] seconds: a fault in the cable or at its far end; gave up; the transfer in progress is not saved\." err
}
check "timeout mid-transfer: in words" midend
check_eq "timeout mid-transfer: no file, not even a hidden one" "$(ls -A | grep -c -e mid -e '^\.')" 0
kill -CONT $calc
kill -TERM $calc
wait $calc

# ---- standard error on a terminal: the progress bar --------------------------------------
# In a tmux pane; the calculator is stopped in the middle of the long variable, so the bar
# stands still to be read. With NO_COLOR the bar is as it always is: plain text, no colour.
E2E_NO_COLOR=1 e2e_start --cable=cable --recv=bar.85g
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
check_eq "bar: no colour, nor any other attribute" "$(e2e_escapes | grep -c $'\e\\[')" 0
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

# ---- a cable at fault ---------------------------------------------------------------------
# Waits (up to 60 s) for process PID to end, and sets st to its status; kills it after that.
waitexit() {
  local i
  for ((i = 0; i < 1200; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$1" 2>/dev/null && { echo "# $1 never ended"; kill -KILL "$1"; }
  wait "$1"
  st=$?
}

# Both lines held low by the far end of a cable file (a live process in its slot that never
# moves), pulled once the PC end has joined (a pull from before it joined is no bit for it):
# the stuck-low break, said as such, with the time that really passed.
fresh
sleep 600 &
holder=$!
perl -e 'open my $f, ">:raw", "cable" or die; chmod 0600, "cable";
  my $b = pack("LLLL", 0x4243514D, 2, 0, 0) . ("\0" x 48) . ("\0" x 64)
        . pack("L", $ARGV[0]) . ("\0" x 60);
  print $f $b;' "$holder"
t0=$(date +%s.%N)
"$M" --cable=cable --recv=low.85g </dev/null >out 2>err &
pid=$!
for ((i = 0; i < 1200; i++)); do
  [ "$(od -An -tu4 -j64 -N4 cable | tr -d ' ')" != 0 ] && break
  sleep 0.05
done
perl -e 'open my $f, "+<:raw", "cable" or die; sysseek $f, 8, 0; syswrite $f, pack("L", 0x10C);'
waitexit $pid
t1=$(date +%s.%N)
kill $holder
wait $holder 2>/dev/null
check_eq "both lines low: status" "$st" 1
low=$(sed -n 's/^marqil: Both lines of the cable stayed low for \([0-9.]*\) seconds: a fault in the cable or at its far end; gave up\.$/\1/p' err)
check "both lines low: the cause in words" test -n "$low"
check "both lines low: the time that passed, not 0" perl -e 'exit !($ARGV[0] > 0 && $ARGV[0] <= $ARGV[2] - $ARGV[1] + 0.1)' "${low:-0}" "$t0" "$t1"
check_eq "both lines low: no file" "$(files | grep -c low)" 0

# The cable file cut short under a waiting receive: the loss is said on standard error, with
# or without a time limit, and nothing is saved.
for limit in "" --timeout=30; do
  fresh
  "$M" --cable=cable --recv=cut.85g $limit </dev/null >out 2>err &
  pid=$!
  check "cut cable $limit: the receive waits" waitline err "marqil: Waiting for the calculator to send..."
  truncate -s 100 cable
  waitexit $pid
  check_eq "cut cable $limit: status" "$st" 1
  check_eq "cut cable $limit: the last line says why" "$(tail -1 err)" "marqil: The cable is lost: its file was cut short."
  check_eq "cut cable $limit: no file" "$(files | grep -c cut)" 0
done

e2e_done
