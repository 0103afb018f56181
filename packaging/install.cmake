# Install layout and Debian package.
#
# `cmake --install` lays out one self-contained tool folder, since qlane reads
# config/ and runners/ beside its own executable (following links to it):
#
#   PREFIX/qlane                 the tool, stripped in Release and MinSizeRel
#   PREFIX/config/               empty; one sub-folder per application
#   PREFIX/runners/*.yml         runner files for shell and Python 3 scripts
#   PREFIX/share/man/man1/qlane.1
#   PREFIX/share/bash-completion/completions/qlane
#   PREFIX/share/zsh/vendor-completions/_qlane
#   PREFIX/share/fish/vendor_completions.d/qlane.fish
#
# The Debian package (`cpack -G DEB`) keeps the tool folder as /opt/qlane, with
# /opt/qlane/runners a link to the configuration files in /etc/qlane/runners,
# and moves share/ to /usr/share, where man and the shells look without any
# step; /usr/bin/qlane links to the tool.

set(qlane_completions ${PROJECT_BINARY_DIR}/completions)
add_custom_command(
  OUTPUT ${qlane_completions}/qlane ${qlane_completions}/_qlane ${qlane_completions}/qlane.fish
  COMMAND ${CMAKE_COMMAND} -DQLANE=$<TARGET_FILE:qlane> -DOUT_DIR=${qlane_completions}
          -P ${PROJECT_SOURCE_DIR}/packaging/completions.cmake
  DEPENDS qlane ${PROJECT_SOURCE_DIR}/packaging/completions.cmake
  COMMENT "Writing the shell completion scripts"
  VERBATIM)
add_custom_target(qlane_completions ALL
  DEPENDS ${qlane_completions}/qlane ${qlane_completions}/_qlane ${qlane_completions}/qlane.fish)

# A release build installs the tool without its symbols; `cmake --install
# --strip` does the same for any build. The tool is copied by hand, since
# install(TARGETS) would announce it as PREFIX/./qlane.
install(CODE "set(qlane_strip \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|MinSizeRel)$")
    set(CMAKE_INSTALL_DO_STRIP TRUE)
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE EXECUTABLE
       FILES "$<TARGET_FILE:qlane>")
  if(CMAKE_INSTALL_DO_STRIP AND qlane_strip)
    execute_process(COMMAND "${qlane_strip}" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/qlane"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
]])
install(DIRECTORY DESTINATION config)
install(FILES packaging/runners/python.yml packaging/runners/shell.yml DESTINATION runners)
configure_file(packaging/qlane.1.in ${PROJECT_BINARY_DIR}/qlane.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qlane.1 DESTINATION share/man/man1)
install(FILES ${qlane_completions}/qlane DESTINATION share/bash-completion/completions)
install(FILES ${qlane_completions}/_qlane DESTINATION share/zsh/vendor-completions)
install(FILES ${qlane_completions}/qlane.fish DESTINATION share/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qlane)
set(CPACK_PACKAGE_VENDOR "qlane maintainers")
set(CPACK_PACKAGE_CONTACT "qlane maintainers <maintainers@users.noreply.c-seed-61158409.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check, start, stop and fix applications through their scripts")
set(CPACK_PACKAGE_DESCRIPTION [[
qlane looks after applications made of modules, kept as plain folders beside
the tool: config/APPLICATION/MODULE/. It checks, starts, stops, restarts and
fixes modules, or runs a named script in each of them, by starting the
module's script through a runner chosen by the file's extension; a check may
instead ask the module over HTTP and compare the status code and body. The
result is drawn as a tree, and the exit status tells whether every action
succeeded.
.
The tool lives in /opt/qlane, with its applications in /opt/qlane/config and
its runner files, for shell and Python 3 scripts, in /opt/qlane/runners.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/qlane)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# URL checks load libcurl when they first need it, so the linker cannot see it;
# they limit the protocols by name (libcurl 7.85.0) and keep a name lookup
# that never answers within the time limit (CURLOPT_QUICK_EXIT, 7.87.0).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0)")
# The timed check's metrics are served by the node exporter.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS prometheus-node-exporter)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# An upgrade keeps the operator's edits to the runner files, which the package
# keeps in /etc/qlane/runners (see deb-layout.cmake).
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles
  "/etc/qlane/runners/python.yml\n/etc/qlane/runners/shell.yml\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-layout.cmake)
set(CPACK_QLANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
