// Placeholder until the command language lands.
#include "command/command.h"
#include "control/console.h"
bool parseCommand(std::string_view) { return false; }
bool readNumber(std::string_view, double& value) { value = 0; return true; }
