#!/usr/bin/env bash
# scripts/run on a small project of the same shape (its own scripts/setup and a CMake build
# of a stand-in marqil): one line, naming the log, before a build, nothing when the program
# is current, the log when the build fails, and --sim when no arguments are given.
. "$(dirname "$0")/lib.sh" "$1"

here=$(cd "$(dirname "$0")" && pwd)
proj="$E2E_DIR/proj"
mkdir -p "$proj/scripts" "$proj/src"
cp "$here/../../scripts/run" "$proj/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$proj/scripts/setup"
chmod +x "$proj/scripts/run" "$proj/scripts/setup"
cat >"$proj/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(standin CXX)
add_executable(marqil src/main.cpp)
CMAKE
standin() { # the stand-in program prints its version and its arguments
  cat >"$proj/src/main.cpp" <<CPP
#include <cstdio>
int main(int argc, char **argv) {
  std::printf("stand-in $1:");
  for (int i = 1; i < argc; i++) std::printf(" %s", argv[i]);
  std::printf("\\n");
}
CPP
}
run() { # ARGS: runs scripts/run; its standard output and error go to out and err
  "$proj/scripts/run" "$@" >"$E2E_DIR/out" 2>"$E2E_DIR/err"
  echo $? >"$E2E_DIR/rc"
}
BUILDING="scripts/run: building marqil, log at $proj/build/build.log"

standin 1
run a b
check_eq "fresh: one line before the build" "$(cat "$E2E_DIR/err")" "$BUILDING"
check_eq "fresh: the program runs" "$(cat "$E2E_DIR/out")" "stand-in 1: a b"
check "fresh: the log is there" test -s "$proj/build/build.log"

run c
check_eq "current: nothing said" "$(cat "$E2E_DIR/err")" ""
check_eq "current: the program runs" "$(cat "$E2E_DIR/out")" "stand-in 1: c"

run
check_eq "no arguments: --sim" "$(cat "$E2E_DIR/out")" "stand-in 1: --sim"

standin 2
touch -d '2001-01-01' "$proj/build/marqil" # the source is newer, whatever the clock's grain
run d
check_eq "changed source: one line before the build" "$(cat "$E2E_DIR/err")" "$BUILDING"
check_eq "changed source: the new program runs" "$(cat "$E2E_DIR/out")" "stand-in 2: d"
run e
check_eq "rebuilt: nothing said" "$(cat "$E2E_DIR/err")" ""

echo "this is not C++" >"$proj/src/main.cpp"
run f
check_eq "failed build: status 1" "$(cat "$E2E_DIR/rc")" 1
check_eq "failed build: the line first" "$(head -1 "$E2E_DIR/err")" "$BUILDING"
check_eq "failed build: said last" "$(tail -1 "$E2E_DIR/err")" "scripts/run: the build failed"
check "failed build: the log is shown" grep -q "main.cpp" "$E2E_DIR/err"
check_eq "failed build: nothing ran" "$(cat "$E2E_DIR/out")" ""

# In a terminal, the line stands above what the program shows.
standin 3
printf 'set -g status off\n' >"$E2E_DIR/tmux.conf"
e2e_tmux new-session -d -s e2e -x 80 -y 25 "$(printf '%q' "$proj/scripts/run") g; exec sleep 3600"
check "terminal: the program's output" e2e_wait "stand-in 3: g" 120
check_eq "terminal: the line above it" "$(e2e_row 1)" "$BUILDING"
e2e_done
