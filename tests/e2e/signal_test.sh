# Signals: every signal whose default action ends the program gives the terminal back and
# then ends the program by that very signal; SIGPIPE is ignored (writes report EPIPE).
. "$(dirname "$0")/lib.sh" "$1"

for sig in USR1 USR2 ALRM PIPE XCPU XFSZ VTALRM PROF IO PWR STKFLT RTMIN RTMAX SYS; do
  e2e_start --sim
  e2e_wait " Ready." >/dev/null
  kill -s "$sig" "$(e2e_pid)"
  if [ "$sig" = PIPE ]; then
    # Ignored: the program goes on and still answers its keys.
    e2e_keys 2
    check "SIGPIPE is ignored" e2e_wait "Protocol set to TI-82."
    e2e_keys q
    check_eq "after SIGPIPE: Q exit status" "$(e2e_wait_exit)" "1"
  else
    check_eq "SIG$sig ends the program by the signal" "$(e2e_wait_exit)" "$((128 + $(kill -l "$sig")))"
  fi
  check "terminal restored after SIG$sig" e2e_tty_restored
done

e2e_done
