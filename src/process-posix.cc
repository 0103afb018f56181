#include "process.h"

#include "disk.h"
#include "system.h"
#include "trust.h"

ProgramOrError findProgram(const std::string& program) {
  LookupSystem system;
  system.variable = environmentVariable;
  system.isProgramFile = isExecutableFile;
  system.refusedFolder = refusedSearchFolder;
  return lookUpPosixProgram(program, system);
}
