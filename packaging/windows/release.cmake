# The Windows release: qlane.exe with its manifest and version information,
# and `cpack -G ZIP`, which gives qlane-VERSION-windows-x86_64.zip holding
# one folder:
#
#   qlane.exe
#   config\                     empty; one sub-folder per application
#   README.md
#   LICENSE
#   THIRD-PARTY-NOTICES.txt     the licences of the code linked in
#   qlane-completion.ps1        `qlane completion powershell`, written at build time

enable_language(RC)
set(qlane_windows ${PROJECT_BINARY_DIR}/packaging/windows)
configure_file(packaging/windows/qlane.manifest ${qlane_windows}/qlane.manifest @ONLY)
set(QLANE_MANIFEST ${qlane_windows}/qlane.manifest)
configure_file(packaging/windows/qlane.rc.in ${qlane_windows}/qlane.rc @ONLY)
target_sources(qlane PRIVATE ${qlane_windows}/qlane.rc)
set_source_files_properties(${qlane_windows}/qlane.rc PROPERTIES
  OBJECT_DEPENDS ${qlane_windows}/qlane.manifest)

# A cross-build runs the tool through Wine, in the build folder's own Wine
# folder, which the tests use as well.
set(qlane_emulator)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(qlane_emulator ${CMAKE_COMMAND} -E env WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix
      WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
string(REPLACE ";" "|" qlane_emulator_argument "${qlane_emulator}")
add_custom_command(
  OUTPUT ${qlane_windows}/qlane-completion.ps1
  COMMAND ${CMAKE_COMMAND} -DQLANE=$<TARGET_FILE:qlane> -DOUT=${qlane_windows}/qlane-completion.ps1
          "-DEMULATOR=${qlane_emulator_argument}" -P ${PROJECT_SOURCE_DIR}/packaging/windows/completion.cmake
  DEPENDS qlane ${PROJECT_SOURCE_DIR}/packaging/windows/completion.cmake
  COMMENT "Writing the PowerShell completion script"
  VERBATIM)

# The licence texts of what is linked in: libcurl and libyaml from their
# pinned sources, the JSON library (compiled in from its headers), zlib, the
# mingw-w64 runtime and GCC's runtime libraries (libstdc++, libgcc, under the
# GCC Runtime Library Exception) from the copyright files of the Debian
# packages the cross-build takes them from.
set(qlane_debian_docs /usr/share/doc)
set(qlane_notice_parts
  "libcurl (curl 8.21.0)|${curl_SOURCE_DIR}/COPYING"
  "libyaml 0.2.5|${libyaml_SOURCE_DIR}/License"
  "nlohmann/json, compiled in from its headers (Debian package nlohmann-json3-dev)|${qlane_debian_docs}/nlohmann-json3-dev/copyright")
if(CMAKE_CROSSCOMPILING)
  list(APPEND qlane_notice_parts
    "zlib (Debian package libz-mingw-w64-dev)|${qlane_debian_docs}/libz-mingw-w64-dev/copyright"
    "mingw-w64 runtime and winpthreads (Debian package mingw-w64-x86-64-dev)|${qlane_debian_docs}/mingw-w64-x86-64-dev/copyright"
    "GCC runtime libraries: libstdc++ and libgcc (Debian package gcc-mingw-w64-x86-64-posix-runtime)|${qlane_debian_docs}/gcc-mingw-w64-x86-64-posix-runtime/copyright")
else()
  list(APPEND qlane_notice_parts "zlib 1.3.1|${zlib_SOURCE_DIR}/LICENSE")
endif()
file(CONFIGURE OUTPUT ${qlane_windows}/notice-parts.cmake
  CONTENT "set(PARTS [[${qlane_notice_parts}]])\n")
add_custom_command(
  OUTPUT ${qlane_windows}/THIRD-PARTY-NOTICES.txt
  COMMAND ${CMAKE_COMMAND} -DOUT=${qlane_windows}/THIRD-PARTY-NOTICES.txt
          -DPARTS_FILE=${qlane_windows}/notice-parts.cmake -P ${PROJECT_SOURCE_DIR}/packaging/windows/notices.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/notices.cmake
          ${qlane_windows}/notice-parts.cmake
  COMMENT "Writing the third-party notices"
  VERBATIM)
add_custom_target(qlane_release_files ALL
  DEPENDS ${qlane_windows}/qlane-completion.ps1 ${qlane_windows}/THIRD-PARTY-NOTICES.txt)

# The libraries built alongside install their own files; the zip takes the
# tool's component alone.
install(TARGETS qlane RUNTIME DESTINATION . COMPONENT qlane)
install(DIRECTORY DESTINATION config COMPONENT qlane)
install(FILES README.md LICENSE ${qlane_windows}/THIRD-PARTY-NOTICES.txt
              ${qlane_windows}/qlane-completion.ps1
        DESTINATION . COMPONENT qlane)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qlane)
set(CPACK_PACKAGE_VENDOR "qlane maintainers")
set(CPACK_PACKAGE_FILE_NAME qlane-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};qlane;qlane;/")
include(CPack)
