#ifndef QLANE_STARTUP_H_
#define QLANE_STARTUP_H_

#include "system.h"

// The executable's folder, links resolved.
PathOrError exeDir();

// Fixes baseDir, creates the configuration folder when it is missing and
// builds the runner table. Runs before the command line is read.
void startUp();

#endif  // QLANE_STARTUP_H_
