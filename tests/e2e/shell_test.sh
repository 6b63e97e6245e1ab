# The shell as a person meets it on a real terminal: the start-up screen, the port chooser,
# the help pages after a bad option, quitting, changing directory, and the terminal given
# back in good order however the program ends.
# Usage: bash shell_test.sh path/to/marqil
. "$(dirname "$0")/lib.sh" "$1"

# A row's text from column COL on, LEN characters.
at() { e2e_cell "$1" "$2" "$3"; }

# ---- start-up screen ------------------------------------------------------------------------
e2e_start --sim
check "start-up reaches Ready" e2e_wait " Ready."
check_eq "title bar text" "$(e2e_row 1)" \
  "            Marrowquill (MARQIL) v1.03t by W. Quarrie & O. Penhallow"
check_eq "title bar on red, first column" "$(e2e_attr 1 1)" "15/4"
check_eq "title bar on red, title" "$(e2e_attr 1 13)" "15/4"
check_eq "title bar on red, last column" "$(e2e_attr 1 80)" "15/4"
check_eq "work area blue" "$(e2e_attr 2 40)" "15/1"
check_eq "banner top" "$(at 3 5 39)" "╔═════════════════════════════════════╗"
check_eq "banner top yellow" "$(e2e_attr 3 5)" "14/1"
check_eq "banner right corner yellow" "$(e2e_attr 3 43)" "14/1"
check_eq "banner product line" "$(at 4 5 39)" "║  Marrowquill (MARQIL) V1.04         ║"
check_eq "banner product line light cyan" "$(e2e_attr 4 8)" "11/1"
check_eq "banner side yellow" "$(e2e_attr 4 43)" "14/1"
check_eq "banner credit white" "$(e2e_attr 5 8)" "15/1"
check_eq "banner bottom" "$(at 6 5 39)" "╚═════════════════════════════════════╝"
check_eq "row under the banner empty" "$(e2e_row 7)" ""
check_eq "port line" "$(e2e_row 8)" " Serial-port address: 0x03F8"
check_eq "port line white on blue" "$(e2e_attr 8 2)" "15/1"
check_eq "Shift hint names Ctrl-C" "$(e2e_row 9)" " Hit both SHIFT keys (Ctrl-C) to break out of an unsuccesful operation."
check_eq "Ready line" "$(e2e_row 11)" " Ready."
check_eq "cursor under Ready" "$(e2e_cursor)" "12,1"
check_eq "status line 1" "$(e2e_row 24)" "[L]ist files [C]hange Directory  [B]atch Receive"
check_eq "status line 2" "$(e2e_row 25)" \
  "[Q]uit, [S]creen, [D]isp.buf, [V]iew.buf, [R]ecv, [X]mit, TI-8[5/2], [H]elp"
check_eq "status bracket light red" "$(e2e_attr 24 1)" "12/4"
check_eq "status letter yellow" "$(e2e_attr 24 2)" "14/4"
check_eq "status word white" "$(e2e_attr 24 4)" "15/4"
check_eq "status area red to the edge" "$(e2e_attr 24 80)" "15/4"
row25=$(e2e_row 25)
pre=${row25%%TI-8*}
check_eq "model digit 5 yellow" "$(e2e_attr 25 $((${#pre} + 6)))" "14/4"
check_eq "status line 2 red to the edge" "$(e2e_attr 25 80)" "15/4"
# The pane holds no colour but the terminal's own: no SGR parameter that sets a colour.
nocolour() {
  e2e_escapes | perl -ne 'while (/\e\[([0-9;]*)m/g) { for (split /;/, $1) { exit 1 if /^(3[0-8]|4[0-8]|9[0-7]|10[0-7])$/ } }'
}
coloured() { ! nocolour; }
check "with NO_COLOR empty, colours on a colour terminal" coloured
# The model in use is the lit digit: 5 at start, the other one white; 2 and 5 move it.
digits() { echo "$(e2e_attr 25 $((${#pre} + 6))) $(e2e_attr 25 $((${#pre} + 8)))"; }
check_eq "model in use at start: 5 yellow, 2 white" "$(digits)" "14/4 15/4"
e2e_keys 2
check "2 sets the TI-82 protocol" e2e_wait " Protocol set to TI-82."
check_eq "after 2: 2 yellow, 5 white" "$(digits)" "15/4 14/4"
check_eq "after 2: the status line's text stays" "$(e2e_row 25)" "$row25"
e2e_keys 5
check "5 sets the TI-85 protocol" e2e_wait " Protocol set to TI-85."
check_eq "after 5: 5 yellow again" "$(digits)" "14/4 15/4"
check_eq "after 5: the work area's colours stay" "$(e2e_attr "$(e2e_screen | grep -n 'Protocol set to TI-85' | cut -d: -f1)" 2)" "15/1"

# ---- quitting: Q and Page Down ---------------------------------------------------------------
e2e_keys q
check_eq "Q exit status" "$(e2e_wait_exit)" "1"
check_eq "thank-you line left on the terminal" "$(e2e_row 1)" " Thank you for using Marrowquill."
check_eq "thank-you line white on black" "$(e2e_attr 1 2)" "15/0"
check_eq "nothing else left" "$(e2e_screen | sed -n '2,25p' | tr -d ' \n')" ""
check "terminal restored after Q" e2e_tty_restored

e2e_start --sim
e2e_wait " Ready." >/dev/null
e2e_keys PageDown
check_eq "Page Down exit status" "$(e2e_wait_exit)" "1"
check_eq "Page Down leaves the thank-you line" "$(e2e_row 1)" " Thank you for using Marrowquill."

# ---- port chooser ------------------------------------------------------------------------------
e2e_start
check "chooser shown without arguments" e2e_wait "Please Choose A Serial Port."
check_eq "chooser title" "$(e2e_row 9)" " Marrowquill!  Please Choose A Serial Port."
check_eq "chooser items" "$(e2e_row 10)" " com1         com2         com3         com4"
check_eq "com1 highlighted at start" "$(e2e_attr 10 2)" "15/3"
check_eq "com2 plain at start" "$(e2e_attr 10 15)" "14/1"
e2e_keys Right
check "Right highlights com2" e2e_wait_attr 10 15 15/3
check_eq "Right leaves com1 plain" "$(e2e_attr 10 2)" "14/1"
e2e_keys Left Left
check "Left from com1 wraps to com4" e2e_wait_attr 10 41 15/3
check_eq "only com4 highlighted" "$(e2e_attr 10 2) $(e2e_attr 10 15) $(e2e_attr 10 28)" "14/1 14/1 14/1"
e2e_keys Right
check "Right from com4 wraps to com1" e2e_wait_attr 10 2 15/3
e2e_keys M-f
check "Alt+F highlights com3" e2e_wait_attr 10 28 15/3
e2e_keys M-d
check "Alt+D highlights com2" e2e_wait_attr 10 15 15/3
e2e_keys M-g
check "Alt+G highlights com4" e2e_wait_attr 10 41 15/3
e2e_keys M-s
check "Alt+S highlights com1" e2e_wait_attr 10 2 15/3
e2e_keys 3 x
sleep 0.3
check_eq "digits and letters select nothing" "$(e2e_attr 10 2) $(e2e_attr 10 28)" "15/3 14/1"
check_eq "the item text is kept" "$(e2e_row 10)" " com1         com2         com3         com4"
# Enter would accept a port and open the serial device at its address: not done here.
e2e_keys Escape
check_eq "Esc in the chooser: exit status 0" "$(e2e_wait_exit)" "0"
check_eq "chooser left on the terminal" "$(e2e_row 9)" " Marrowquill!  Please Choose A Serial Port."
check_eq "chooser items left on the terminal" "$(e2e_row 10)" " com1         com2         com3         com4"
check_eq "banner left above the chooser" "$(at 4 5 39)" "║  Marrowquill (MARQIL) V1.04         ║"
check "terminal restored after Esc" e2e_tty_restored

# ---- -a0: a port address, no device there (none is looked for at address 0) -------------------
e2e_start -a0
check "-a0 reaches Ready" e2e_wait " Ready."
check_eq "-a0 port line" "$(e2e_row 8)" " Serial-port address: 0x00"
check_eq "-a0: no device, said under the port line" "$(e2e_row 9)" " No serial device at 0x0000."
e2e_keys Q
check_eq "capital Q quits too" "$(e2e_wait_exit)" "1"

# ---- a bad option: help pages, then status 1 -------------------------------------------------
e2e_start -x
check "credits first" e2e_wait "Authors:"
check "first pause" e2e_wait "--pause--"
e2e_keys Space
check "help text after a key" e2e_wait " [H]elp:    show this text"
check "the pause is covered" e2e_wait "Help:"
check "second pause" e2e_wait "--pause--"
e2e_keys Enter
check_eq "bad option exit status" "$(e2e_wait_exit)" "1"
screen=$(e2e_screen)
check "usage line left on the terminal" grep -qxF "Command line: marqil [-pn|-axxx]" <<<"$screen"
check "port options left on the terminal" grep -qxF "  -p[1,2,3,4] selects COM1, 2, 3, or 4." <<<"$screen"
check "warning left on the terminal" grep -qxF "        BE CAREFUL no checking performed" <<<"$screen"
check "help pages left above the usage" grep -qF " [Q]uit     Exit the program" <<<"$screen"
check "terminal restored after a bad option" e2e_tty_restored

# A value out of range, given as the next argument: named with its range above the help pages.
e2e_start --png-scale 65
check "a bad value named with its range" e2e_wait " Bad option: --png-scale 65: the value must be 1 to 64"
check_eq "the line above the credits" "$(e2e_screen | grep -A1 -F ' Bad option:' | tail -1)" "Authors: Wendel Quarrie <wendel.quarrie@marrowquill.invalid>"
e2e_keys Space
e2e_wait " [H]elp:    show this text" >/dev/null
e2e_keys Space
check_eq "bad value exit status" "$(e2e_wait_exit)" "1"

# ---- C: change directory ----------------------------------------------------------------------
e2e_start --sim
e2e_wait " Ready." >/dev/null
e2e_keys c
check "directory prompt" e2e_wait " Change to what directory? >"
e2e_text "no-such-dir"
check "typed name shown" e2e_wait ">no-such-dir"
prow=$(e2e_screen | grep -n " Change to what directory? >" | cut -d: -f1)
check_eq "typed name light cyan" "$(e2e_attr "$prow" 29)" "11/1"
e2e_keys Enter
check "chdir failure reported" e2e_wait "chdir(): No such file or directory"
check_eq "report follows the typed name" "$(e2e_row "$prow")" \
  " Change to what directory? >no-such-dirchdir(): No such file or directory"
e2e_keys c
e2e_wait "? >no-such-dir" >/dev/null
e2e_text "/"
e2e_keys Enter
check "directory changed to the root" e2e_wait " Directory changed to /."
row=$(e2e_screen | grep -n " Directory changed to /\." | cut -d: -f1)
check_eq "result line overwrites the prompt from column 1" "$(at "$row" 1 24)" " Directory changed to /."
check_eq "cursor at column 8 of the next line" "$(e2e_cursor)" "$((row + 1)),8"
e2e_keys q
check_eq "quit after C" "$(e2e_wait_exit)" "1"

# ---- colours on other terminals -----------------------------------------------------------------
E2E_TERM=screen e2e_start --sim
e2e_wait " Ready." >/dev/null
check_eq "8 colours: bright text through bold" "$(e2e_attr 1 13)" "15/4"
check_eq "8 colours: yellow banner" "$(e2e_attr 3 5)" "14/1"
check_eq "8 colours: white on blue" "$(e2e_attr 8 2)" "15/1"

# NO_COLOR set and not empty: the look of a terminal without colours on one that has them
# (every run above had it empty, and drew in colour).
E2E_NO_COLOR=1 e2e_start --sim --model=82
e2e_wait " Ready." >/dev/null
check_eq "NO_COLOR: title bar reversed" "$(e2e_attr 1 13)" "d/d+rev"
check_eq "NO_COLOR: banner bold" "$(e2e_attr 3 5)" "d/d+bold"
check_eq "NO_COLOR: port line plain" "$(e2e_attr 8 2)" "d/d"
check_eq "NO_COLOR: status letters bold and reversed" "$(e2e_attr 24 2)" "d/d+bold+rev"
check_eq "NO_COLOR: status words reversed" "$(e2e_attr 24 4)" "d/d+rev"
check_eq "NO_COLOR: the model in use (2) bold, the other plain" "$(digits)" "d/d+rev d/d+bold+rev"
check "NO_COLOR: no colour on the screen" nocolour
e2e_keys q
check_eq "NO_COLOR: Q exit status" "$(e2e_wait_exit)" "1"
check "NO_COLOR: terminal restored after Q" e2e_tty_restored

E2E_TERM=vt100 e2e_start
e2e_wait "Please Choose A Serial Port." >/dev/null
check_eq "no colours: title bar reversed" "$(e2e_attr 1 13)" "d/d+rev"
check_eq "no colours: status letters bold and reversed" "$(e2e_attr 24 2)" "d/d+bold+rev"
check_eq "no colours: plain work area" "$(e2e_attr 9 3)" "d/d"
check_eq "no colours: highlighted item reversed" "$(e2e_attr 10 2)" "d/d+rev"
check_eq "no colours: other items bold" "$(e2e_attr 10 15)" "d/d+bold"
e2e_keys Escape
check_eq "no colours: Esc exit status" "$(e2e_wait_exit)" "0"

# A terminal without an alternate screen (the Linux console): the program's own screen stays.
E2E_TERM=linux e2e_start --sim
e2e_wait " Ready." >/dev/null
e2e_keys q
check_eq "no alternate screen: Q exit status" "$(e2e_wait_exit)" "1"
check_eq "no alternate screen: thank-you line stays" "$(e2e_row 1)" " Thank you for using Marrowquill."
check_eq "no alternate screen: cursor after it" "$(e2e_cursor)" "3,1"
check "no alternate screen: terminal restored" e2e_tty_restored
E2E_TERM=tmux-256color

# ---- a terminal too small, then resized --------------------------------------------------------
E2E_ROWS=20 e2e_start --sim
check "small terminal says what it needs" e2e_wait "needs a terminal of 80x24; this one is 80x20"
check_eq "what fits is drawn" "$(e2e_row 8)" " Serial-port address: 0x03F8"
e2e_tmux resize-window -t e2e -x 80 -y 25
check "redrawn after the resize" e2e_wait "[Q]uit, [S]creen"
check_eq "no size note after the resize" "$(e2e_screen | grep -c 'needs a terminal')" "0"
check_eq "status line 1 after the resize" "$(e2e_row 24)" "[L]ist files [C]hange Directory  [B]atch Receive"
E2E_ROWS=25

# ---- signals: the terminal is given back ---------------------------------------------------------
for sig in TERM HUP SEGV; do
  e2e_start --sim
  e2e_wait " Ready." >/dev/null
  kill -s "$sig" "$(e2e_pid)"
  want=$((128 + $(kill -l "$sig")))
  got=$(e2e_wait_exit)
  # Under AddressSanitizer a SIGSEGV goes on to the sanitizer's own handler, which reports
  # it on the restored terminal and exits with status 1.
  [ "$sig" = SEGV ] && [ "$got" = 1 ] && e2e_screen | grep -q AddressSanitizer && got=$want
  check_eq "SIG$sig ends the program by the signal" "$got" "$want"
  check "terminal restored after SIG$sig" e2e_tty_restored
done

e2e_done
