// The terminal backend: draws the console model on a real terminal through ncursesw and
// decodes the terminal's key sequences into the PC codes that getch gives.
#pragma once
#include <functional>

// Takes over the terminal, runs body (which ends by throwing progexit or returning a
// status), and restores the terminal on every way out, leaving what the program last
// showed readable on it. Returns the exit status.
int terminalmain(const std::function<int()> &body);
