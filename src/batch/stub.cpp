// Placeholder until command files land.
#include "batch/batch.h"
#include "control/fault.h"
TextFile commandFile;
bool processCommandFile(std::string&, std::string&) { return faultReport(Fault::FileNotFound); }
void closeTextFile(TextFile&) {}
