#!/usr/bin/env bash
# Pictures in the real binary: S draws the virtual calculator's screen a page of 22 rows at a
# time, the work area's height, so that every row is seen; at each pause the status area
# names the keys, and its own texts come back afterwards, with nothing of the hint left in
# the picture. Esc and Ctrl-C end a picture.
. "$(dirname "$0")/lib.sh" "$1"

cd "$E2E_WORK" || exit 1

SL1="[L]ist files [C]hange Directory  [B]atch Receive"
SL2="[Q]uit, [S]creen, [D]isp.buf, [V]iew.buf, [R]ecv, [X]mit, TI-8[5/2], [H]elp"
HINT=" Any key shows the next rows of the picture, Esc ends it."


# The rows a screen dump holds, drawn as the program draws them: two pixels a cell.
dumprows() { # FILE BYTESPERROW
  perl -CS -e '
    my ($f, $per) = @ARGV;
    open my $h, "<:raw", $f or die; local $/; my $d = <$h>;
    $d = substr($d, 57, length($d) - 57);
    my @g = (" ", "\x{2590}", "\x{258C}", "\x{2588}");
    for (my $o = 0; $o + $per <= length $d; $o += $per) {
      my $s = "";
      for my $b (unpack "C*", substr($d, $o, $per)) { $s .= $g[($b >> $_) & 3] for (6, 4, 2, 0) }
      $s =~ s/ +$//;
      print "$s\n";
    }' "$1" "$2"
}
workrows() { e2e_screen | sed -n '2,23p' | sed 's/ *$//'; }
# Waits for the next pause: the hint shown over a work area that differs from PAGE.
next_pause() {
  local i
  for ((i = 0; i < 600; i++)); do
    if [ "$(e2e_row 25)" == "$HINT" ] && [ "$(workrows)" != "$1" ]; then
      e2e_settle
      return 0
    fi
    sleep 0.05
  done
  return 1
}

for model in 85 82; do
  arg=--sim; per=16; cols=64
  [ $model = 82 ] && arg=--sim=82 per=12 cols=48
  e2e_start "$arg"
  check "$model starts" e2e_wait " Ready." 30

  # Three pages of 22, 22 and 20 rows, saved afterwards to tell what they were.
  e2e_keys s
  check "$model first pause: the hint" wait_row 25 "$HINT"
  check_eq "$model first pause: the other status row stays" "$(e2e_row 24)" "$SL1"
  check_eq "$model hint: the keys in yellow" "$(e2e_attr 25 2)" "14/4"
  check_eq "$model first pause: at the end of the page's last row" "$(e2e_cursor)" "23,$((cols + 1))"
  page1=$(workrows)
  e2e_keys Space
  check "$model second pause" next_pause "$page1"
  check_eq "$model second pause: at the end of the page's last row" "$(e2e_cursor)" "23,$((cols + 1))"
  check_eq "$model second pause: the hint again" "$(e2e_row 25)" "$HINT"
  page2=$(workrows)
  e2e_keys Enter
  check "$model after the last page: the save prompt" lastrow "Save to file? (empty quits):"
  check_eq "$model the status area has its texts back" "$(e2e_row 24)|$(e2e_row 25)" "$SL1|$SL2"
  check "$model no hint left on the screen" bash -c "! grep -qF 'Any key shows' <<<\"\$1\"" _ "$(e2e_screen)"
  page3=$(workrows)
  e2e_text "scr.dmp"
  e2e_keys Enter
  check "$model saved" lastrow "Done!"
  rows=$(dumprows scr.dmp $per)
  check_eq "$model the dump holds 64 rows" "$(wc -l <<<"$rows")" 64
  check "$model the picture has something in it" grep -q '█' <<<"$rows"
  check_eq "$model page 1 is rows 1-22, all in view" "$page1" "$(sed -n 1,22p <<<"$rows")"
  check_eq "$model page 2 is rows 23-44, all in view" "$page2" "$(sed -n 23,44p <<<"$rows")"
  # The last page: rows 45-64, then an empty row and the prompt.
  check_eq "$model the last page is rows 45-64" "$(sed -n 1,20p <<<"$page3")" "$(sed -n 45,64p <<<"$rows")"
  rm -f scr.dmp

  # Esc, and Ctrl-C, at the first pause end the picture where it stands.
  for key in Escape C-c; do
    e2e_keys s
    check "$model $key: a pause" wait_row 25 "$HINT"
    e2e_keys "$key"
    check "$model $key: the save is still offered" said "Save to file? (empty quits):"
    check_eq "$model $key: the status area has its texts back" "$(e2e_row 25)" "$SL2"
    # The prompt follows the cursor from the end of the page's last row: after 64 columns it
    # wraps onto a second row and the page moves up by two, after 48 by one.
    up=$((model == 85 ? 2 : 1))
    check_eq "$model $key: the first page stays above the prompt" \
      "$(e2e_screen | sed -n "2,$((23 - up))p" | sed 's/ *$//')" "$(sed -n "$((1 + up)),22p" <<<"$page1")"
    e2e_keys Enter
    e2e_settle
  done
  e2e_keys q
  check_eq "$model quits" "$(e2e_wait_exit 30)" 1
done

# S of a calculator of the other model, across the cable file: the virtual TI-82 answers the
# TI-85's request with its memory, which is no screen; the model that answered is named, the
# status line lights its digit, and S again brings its screen.
cd "$E2E_WORK" || exit 1
"$E2E_BIN" --calc=82 --cable=cable 2>calc.err &
calc=$!
trap 'rc=$?; kill "$calc" 2>/dev/null; wait "$calc" 2>/dev/null; (exit $rc); e2e_cleanup' EXIT
calcready() { grep -q "on the cable cable" calc.err; }
for ((i = 0; i < 600; i++)); do calcready && break; sleep 0.05; done
check "other model: the TI-82 is on the cable" calcready
e2e_start --cable=cable
check "other model: starts" e2e_wait " Ready." 30
row25=$(e2e_row 25)
pre=${row25%%TI-8*}
digits() { echo "$(e2e_attr 25 $((${#pre} + 6))) $(e2e_attr 25 $((${#pre} + 8)))"; }
check_eq "other model: the TI-85 protocol at start" "$(digits)" "14/4 15/4"
e2e_keys s
check "other model: no screen" said " Not a screen: the calculator sent a variable. Nothing drawn, nothing saved."
check "other model: named, and what to do" said \
  " The calculator is a TI-82: now on its protocol (key 2), press S again."
check_eq "other model: the status line shows the TI-82 in use" "$(digits)" "15/4 14/4"
check_eq "other model: the status line's text stays" "$(e2e_row 25)" "$SL2"
check_eq "other model: nothing saved" "$(ls -A | grep -v -e '^cable$' -e '^calc.err$')" ""
e2e_keys s
check "other model: S again draws the TI-82's screen" wait_row 25 "$HINT"
e2e_keys Escape
check "other model: the save is offered" said "Save to file? (empty quits):"
e2e_keys Enter
e2e_settle
e2e_keys q
check_eq "other model: quits" "$(e2e_wait_exit 30)" 1
kill -TERM "$calc"
wait "$calc"
e2e_done
