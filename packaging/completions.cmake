# Writes the tool's completion scripts for bash, zsh and fish into OUT_DIR
# under the names the shells look for: qlane, _qlane and qlane.fish.
# Run as: cmake -DQLANE=path/to/qlane -DOUT_DIR=folder -P completions.cmake
#
# On its first run the tool creates the config folder beside itself and says so
# on standard output, which would end up in the scripts; the folder is made
# first so that the output is the script alone.
file(MAKE_DIRECTORY "${OUT_DIR}")
get_filename_component(tool_dir "${QLANE}" DIRECTORY)
file(MAKE_DIRECTORY "${tool_dir}/config")

foreach(pair "bash;qlane" "zsh;_qlane" "fish;qlane.fish")
  list(GET pair 0 shell)
  list(GET pair 1 name)
  execute_process(
    COMMAND "${QLANE}" completion ${shell}
    OUTPUT_FILE "${OUT_DIR}/${name}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "qlane completion ${shell} ended with ${status}")
  endif()
endforeach()
