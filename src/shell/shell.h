// The port chooser and the help pages.
//   getport()         lets the user pick com1-com4 with the arrows or Alt+S/D/F/G; Esc ends the program (status 0)
//   syntax(progname)  credits, command help and usage, each held by a pause
#pragma once
#include <cstdint>

uint16_t getport();
void syntax(const char *progname);
