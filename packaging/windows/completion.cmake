# Writes the PowerShell completion script of qlane.exe to OUT, through
# EMULATOR (Wine in a cross-build) when one is given.
# Run as: cmake -DQLANE=qlane.exe -DOUT=file [-DEMULATOR=command] -P completion.cmake,
# the words of the emulator's command separated by "|".
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
#
# On its first run the tool creates the config folder beside itself and says so
# on standard output, which would end up in the script; the folder is made
# first so that the output is the script alone.
get_filename_component(tool_dir "${QLANE}" DIRECTORY)
file(MAKE_DIRECTORY "${tool_dir}/config")
execute_process(
  COMMAND ${EMULATOR} "${QLANE}" completion powershell
  OUTPUT_FILE "${OUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qlane completion powershell ended with ${status}")
endif()
