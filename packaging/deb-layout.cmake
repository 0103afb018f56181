# Runs inside `cpack -G DEB` once the tool folder is staged as /opt/qlane:
# - moves the manual page and the completion scripts from the tool folder's
#   share/ to /usr/share, where man and the shells look without any step;
# - moves the runner files to /etc/qlane/runners, where Debian keeps the
#   configuration files that an upgrade must not overwrite, and leaves a link
#   /opt/qlane/runners in their place, the folder the tool reads;
# - links /usr/bin/qlane to the tool;
# - adds the systemd units of the timed check, which no step enables;
# - adds the files Debian expects in /usr/share/doc/qlane and the reasons for
#   the checks of lintian this layout does not meet.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(tool "${CPACK_PACKAGING_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${root}/usr/bin")
file(RENAME "${root}${tool}/share" "${root}/usr/share")
file(CREATE_LINK "${tool}/qlane" "${root}/usr/bin/qlane" SYMBOLIC)
file(MAKE_DIRECTORY "${root}/etc/qlane")
file(RENAME "${root}${tool}/runners" "${root}/etc/qlane/runners")
file(CREATE_LINK /etc/qlane/runners "${root}${tool}/runners" SYMBOLIC)
file(COPY "${CPACK_QLANE_SOURCE_DIR}/packaging/systemd/"
     DESTINATION "${root}/lib/systemd/system" FILE_PERMISSIONS OWNER_READ OWNER_WRITE
     GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
file(COPY_FILE "${CPACK_QLANE_SOURCE_DIR}/packaging/lintian-overrides"
     "${root}/usr/share/lintian/overrides/qlane")

set(doc "${root}/usr/share/doc/qlane")
file(MAKE_DIRECTORY "${doc}")
# The copyright file: qlane's own (packaging/copyright), and, for the
# libraries linked into the tool, their copyright and licence as Debian's
# copyright files of the packages they were built from state them.
execute_process(
  COMMAND objdump -p "${root}${tool}/qlane"
  OUTPUT_VARIABLE headers
  COMMAND_ERROR_IS_FATAL ANY)
set(linked_copyrights "")
set(linked_licences "")
set(licence_texts "")
set(linked_names "")

# dep5_text(OUT TEXT): TEXT as the continuation lines of a copyright field:
# each line indented by a blank, an empty line written as " .".
function(dep5_text out text)
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}\n")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(FIND "${text}" "\n\n" blank)
  while(blank GREATER -1)
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(FIND "${text}" "\n\n" blank)
  endwhile()
  string(REPLACE "\n" "\n " text " ${text}")
  set(${out} "${text}\n" PARENT_SCOPE)
endfunction()

if(NOT headers MATCHES "NEEDED +libyaml")
  set(source /usr/share/doc/libyaml-0-2/copyright)
  file(READ ${source} text)
  if(NOT text MATCHES "\nFiles: [*]\nCopyright: ([^\n]*)\nLicense: Expat\n(( [^\n]*\n)+)")
    message(FATAL_ERROR "no Expat licence in ${source}")
  endif()
  string(APPEND linked_copyrights "\n ${CMAKE_MATCH_1}")
  list(APPEND linked_licences Expat)
  string(APPEND linked_names "\n libyaml, from ${source}")
  string(APPEND licence_texts "\nLicense: Expat\n${CMAKE_MATCH_2}")
endif()

# The JSON library of the result record is made of headers alone, so it is
# always compiled into the tool.
set(source /usr/share/doc/nlohmann-json3-dev/copyright)
file(READ ${source} text)
foreach(files "[*]" "include/nlohmann/detail/conversions/to_chars[.]hpp"
        "include/nlohmann/detail/output/serializer[.]hpp")
  if(NOT text MATCHES "\nFiles: ${files}\nCopyright: ([^\n]*)\nLicense: Expat\n")
    message(FATAL_ERROR "no Expat copyright for ${files} in ${source}")
  endif()
  string(APPEND linked_copyrights "\n ${CMAKE_MATCH_1}")
endforeach()
string(APPEND linked_names "\n nlohmann/json, from ${source}")
# The script runs without the project's policies, so no IN_LIST here.
list(FIND linked_licences Expat expat_at)
if(expat_at EQUAL -1)
  if(NOT text MATCHES "\n\nLicense: Expat\n(( [^\n]*\n)+)")
    message(FATAL_ERROR "no Expat licence text in ${source}")
  endif()
  list(APPEND linked_licences Expat)
  string(APPEND licence_texts "\nLicense: Expat\n${CMAKE_MATCH_1}")
endif()

if(NOT headers MATCHES "NEEDED +libstdc[+][+]")
  set(source /usr/share/doc/libstdc++6/copyright)
  file(READ ${source} text)
  if(NOT text MATCHES "\nGCC is Copyright \\(C\\) ([^\n]*(\n[^\n]+)*)")
    message(FATAL_ERROR "no copyright statement in ${source}")
  endif()
  string(REPLACE "\n" " " holders "${CMAKE_MATCH_1}")
  if(NOT text MATCHES "\n(GCC is free software;[^\n]*(\n[^\n]+)*\n\nGCC is distributed[^\n]*(\n[^\n]+)*)")
    message(FATAL_ERROR "no GPL notice in ${source}")
  endif()
  set(gpl "${CMAKE_MATCH_1}")
  if(NOT text MATCHES "\n(GCC RUNTIME LIBRARY EXCEPTION\n.*requirements of the license of GCC\\.)\n")
    message(FATAL_ERROR "no GCC Runtime Library Exception in ${source}")
  endif()
  dep5_text(gcc_text "${gpl}\n\nOn Debian systems, the complete text of the GNU General Public License\nversion 3 can be found in \"/usr/share/common-licenses/GPL-3\".\n\n${CMAKE_MATCH_1}")
  string(APPEND linked_copyrights "\n ${holders}")
  list(APPEND linked_licences "GPL-3+ with GCC-exception-3.1 exception")
  string(APPEND linked_names "\n libstdc++ and libgcc, GCC's runtime libraries, from ${source}")
  string(APPEND licence_texts "\nLicense: GPL-3+ with GCC-exception-3.1 exception\n${gcc_text}")
endif()

# The paragraphs for the tool come after the one for every file and before
# the licence texts, whose first is qlane's own.
file(READ "${CPACK_QLANE_SOURCE_DIR}/packaging/copyright" copyright)
string(FIND "${copyright}" "\n\nLicense: " licences_start)
string(SUBSTRING "${copyright}" 0 ${licences_start} files_paragraphs)
string(SUBSTRING "${copyright}" ${licences_start} -1 licence_paragraphs)
if(linked_names)
  list(JOIN linked_licences " and " licences)
  string(APPEND files_paragraphs "\n\nFiles: opt/qlane/qlane\n"
    "Copyright: 2026 qlane maintainers${linked_copyrights}\n"
    "License: Apache-2.0 and ${licences}\n"
    "Comment: Linked into the tool, with the copyright and licence stated in\n"
    " Debian's copyright file of the package they were built from:${linked_names}")
  string(APPEND licence_paragraphs "${licence_texts}")
endif()
file(WRITE "${doc}/copyright" "${files_paragraphs}${licence_paragraphs}")
# SOURCE_DATE_EPOCH, when set, fixes the date for a reproducible package.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "qlane (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Package built from the qlane sources, version ${CPACK_PACKAGE_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

# CPack has stripped the symbols; the compiler's notes go as well, as in
# Debian's own packages.
execute_process(
  COMMAND strip --remove-section=.comment --remove-section=.note "${root}${tool}/qlane"
  COMMAND_ERROR_IS_FATAL ANY)

# Debian keeps manual pages and changelogs compressed, without a time stamp.
execute_process(
  COMMAND gzip -9n "${root}/usr/share/man/man1/qlane.1" "${doc}/changelog"
  COMMAND_ERROR_IS_FATAL ANY)
