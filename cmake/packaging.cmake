# The packages CPack makes from this project: a Debian package of the Linux programs, and a
# zip of the Windows program. scripts/package makes both.

set(CPACK_PACKAGE_NAME kolbex)
set(CPACK_PACKAGE_VENDOR "The KOLBEX developers")
set(CPACK_PACKAGE_CONTACT "The KOLBEX developers <kolbex@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Shows which bytes of a MIDI device's sysex dump changed")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "KOLBEX helps to work out the System Exclusive format of a synthesizer or other MIDI "
    "device that has no public description of it: change one setting, have the device send "
    "a dump, and KOLBEX shows which bytes moved, with their positions and old and new values.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # Windows users read text files with CRLF line ends.
  foreach(text README.md LICENSE)
    file(READ ${PROJECT_SOURCE_DIR}/${text} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    get_filename_component(stem ${text} NAME_WE)
    file(WRITE ${PROJECT_BINARY_DIR}/package/${stem}.txt "${content}")
    install(FILES ${PROJECT_BINARY_DIR}/package/${stem}.txt DESTINATION .)
  endforeach()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian's machine-readable copyright file, naming the licence.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license_text "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" license_text "${license_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/package/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: kolbex\n\n"
       "Files: *\n"
       "Copyright: 2026 The KOLBEX developers\n"
       "License: MIT\n\n"
       "License: MIT\n ${license_text}")
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kolbex)
endif()

include(CPack)
