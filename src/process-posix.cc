#include "process.h"

#include "disk.h"
#include "system.h"

ProgramOrError findProgram(const std::string& program) {
  LookupSystem system;
  system.variable = environmentVariable;
  system.isProgramFile = isExecutableFile;
  return lookUpPosixProgram(program, system);
}
