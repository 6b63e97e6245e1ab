// The 2 and 5 commands: the protocol of the TI-82 or of the TI-85 from now on.
#include <string>

#include "commands/commands.h"
#include "output.h"

void setmodel(tilink &l, uint8_t model) {
  const calcmodel &m = model == TI82.pcid ? TI82 : TI85;
  output((std::string(" Protocol set to ") + m.title + ". \r\n").c_str());
  l.ctype = model;
}
