# Writes THIRD-PARTY-NOTICES.txt for the Windows release from the licence
# texts of the code linked into qlane.exe, as its sources and the build
# machine's packages carry them; nothing in it is typed by hand.
# Run as: cmake -DOUT=file -DPARTS_FILE=parts.cmake -P notices.cmake, where
# parts.cmake sets PARTS to a list of "NAME|FILE" entries.
include("${PARTS_FILE}")
set(text "qlane.exe is linked statically with the following software. Each part's\n")
string(APPEND text "licence and copyright notices follow, taken unchanged from its source\n")
string(APPEND text "or from the copyright file of the Debian package it was built from.\n")
foreach(part ${PARTS})
  string(REPLACE "|" ";" part "${part}")
  list(GET part 0 name)
  list(GET part 1 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the licence text of ${name} is missing: ${file}")
  endif()
  file(READ "${file}" body)
  string(APPEND text "\n\n==============================================================================\n")
  string(APPEND text "${name}\n")
  string(APPEND text "==============================================================================\n\n")
  string(APPEND text "${body}")
endforeach()
file(WRITE "${OUT}" "${text}")
