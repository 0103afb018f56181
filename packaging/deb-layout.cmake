# Runs inside `cpack -G DEB` once the tool folder is staged as /opt/qlane:
# - moves the manual page and the completion scripts from the tool folder's
#   share/ to /usr/share, where man and the shells look without any step;
# - moves the runner files to /etc/qlane/runners, where Debian keeps the
#   configuration files that an upgrade must not overwrite, and leaves a link
#   /opt/qlane/runners in their place, the folder the tool reads;
# - links /usr/bin/qlane to the tool;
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
file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
file(COPY_FILE "${CPACK_QLANE_SOURCE_DIR}/packaging/lintian-overrides"
     "${root}/usr/share/lintian/overrides/qlane")

set(doc "${root}/usr/share/doc/qlane")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_QLANE_SOURCE_DIR}/packaging/copyright" "${doc}/copyright")
# A tool with libyaml linked in carries libyaml's licence, taken from the
# Debian package it was built with.
execute_process(
  COMMAND objdump -p "${root}${tool}/qlane"
  OUTPUT_VARIABLE headers
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT headers MATCHES "NEEDED +libyaml")
  file(READ /usr/share/doc/libyaml-0-2/copyright yaml_copyright)
  if(NOT yaml_copyright MATCHES "\nFiles: [*]\n(Copyright: [^\n]*\nLicense: Expat\n( [^\n]*\n)+)")
    message(FATAL_ERROR "no Expat licence in /usr/share/doc/libyaml-0-2/copyright")
  endif()
  file(APPEND "${doc}/copyright"
    "\nFiles: opt/qlane/qlane\nComment: libyaml, linked into the tool\n${CMAKE_MATCH_1}")
endif()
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
