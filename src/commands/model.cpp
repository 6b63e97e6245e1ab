// The 2 and 5 commands: the protocol of the TI-82 or of the TI-85 from now on.
#include "commands/commands.h"
#include "output.h"
#include "tidef.h"

void setmodel(uint8_t model) {
  output(model == 2 ? " Protocol set to TI-82. \r\n" : " Protocol set to TI-85. \r\n");
  ctype = model;
}
