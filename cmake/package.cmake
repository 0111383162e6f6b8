# The Linux package: the documents and manual page it carries, and CPack's
# Debian generator (cpack -G DEB in the build folder, or scripts/release.sh).

# The release's date: the Debian changelog's entry and the manual page's
# footer say it, so that a package made again is the same package.
set(VELKARO_RELEASE_EPOCH 1797768000)  # 2026-12-20 12:00 UTC
set(VELKARO_MAINTAINER "the Velkaro authors <dev@velkaro.example>")

set(velkaro_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${VELKARO_RELEASE_EPOCH})
string(TIMESTAMP VELKARO_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${velkaro_saved_epoch}")

set(velkaro_doc ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${velkaro_doc})

# /usr/share/doc/velkaro/copyright, in Debian's machine-readable form, with
# the licence's text taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE velkaro_license)
string(FIND "${velkaro_license}" "Permission is hereby granted" velkaro_at)
if(velkaro_at LESS 0)
  message(FATAL_ERROR "LICENSE: the MIT licence's text not found")
endif()
string(SUBSTRING "${velkaro_license}" ${velkaro_at} -1 velkaro_license)
string(STRIP "${velkaro_license}" velkaro_license)
string(REPLACE "\n\n" "\n.\n" velkaro_license "${velkaro_license}")
string(REPLACE "\n" "\n " velkaro_license "${velkaro_license}")
file(CONFIGURE OUTPUT ${velkaro_doc}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: velkaro

Files: *
Copyright: 2026 the Velkaro authors
License: Expat
 ${velkaro_license}
")

# The Debian changelog, compressed as Debian keeps it (no name or time in
# the gzip header).
find_program(VELKARO_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/release/changelog.Debian.in ${velkaro_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${velkaro_doc}/changelog.gz
  COMMAND ${VELKARO_GZIP} -9nkf changelog
  DEPENDS ${velkaro_doc}/changelog
  WORKING_DIRECTORY ${velkaro_doc})
set(velkaro_doc_outputs ${velkaro_doc}/changelog.gz)
install(FILES ${velkaro_doc}/copyright ${velkaro_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page, made from the command's own --help and --version (read
# through release/man-help.sh, which marks the usage lines, the option list
# and the exit status for help2man) and release/velkaro.h2m (EXAMPLES,
# FILES, SEE ALSO).
find_program(VELKARO_HELP2MAN help2man)
if(VELKARO_HELP2MAN AND NOT CMAKE_CROSSCOMPILING AND NOT VELKARO_SANITIZE)
  add_custom_command(OUTPUT ${velkaro_doc}/velkaro.1 ${velkaro_doc}/velkaro.1.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VELKARO_RELEASE_EPOCH}
      VELKARO_COMMAND=$<TARGET_FILE:velkaro>
      ${VELKARO_HELP2MAN} --no-info --section=1 --manual "User Commands"
      "--name=${PROJECT_DESCRIPTION}" --include=${PROJECT_SOURCE_DIR}/release/velkaro.h2m
      --output=velkaro.1 ${PROJECT_SOURCE_DIR}/release/man-help.sh
    COMMAND ${VELKARO_GZIP} -9nkf velkaro.1
    DEPENDS velkaro ${PROJECT_SOURCE_DIR}/release/velkaro.h2m ${PROJECT_SOURCE_DIR}/release/man-help.sh
    WORKING_DIRECTORY ${velkaro_doc}
    VERBATIM)
  list(APPEND velkaro_doc_outputs ${velkaro_doc}/velkaro.1.gz)
  install(FILES ${velkaro_doc}/velkaro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "No manual page: help2man not found (package help2man), or a cross or sanitizer build")
endif()
add_custom_target(velkaro_docs ALL DEPENDS ${velkaro_doc_outputs})

# The README and the guides, with their pictures, as they sit in the
# sources: /usr/share/doc/velkaro/README.md and docs/, so that the links
# between them hold.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB velkaro_guides CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png ${PROJECT_SOURCE_DIR}/docs/*.gif)
install(FILES ${velkaro_guides} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# --- CPack: velkaro_<version>_amd64.deb --------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELKARO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video filter that turns the quadrants of each frame")
set(CPACK_PACKAGE_DESCRIPTION
"Velkaro cuts every frame of a video into its four quadrants and moves them
round the frame centre: the angle grows with the frame number, the orbit
radius comes from a setting or from a per-frame radius sequence, and a mask
picture can cut a shape out of each quadrant.
This package holds the velkaro command, which renders video files, pictures
and a built-in test card through the filter plug-in, and the plug-in itself,
built from the same sources as the Windows plug-in for the AviUtl editor.
It also holds the GStreamer element velkaro, which runs the same plug-in in
any GStreamer pipeline, and the MLT filter velkaro with its effect
descriptions for Kdenlive and Shotcut.")
# dpkg-shlibdeps runs over every program and library of the package, so the
# MLT module's libmlt7 is among the Depends like the element's GStreamer
# libraries: CPack's DEB generator has no way to leave one file out of it
# and name that file's libraries as Recommends (that needs a package of its
# own for the module).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # velkaro_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The command's stand-in library lives beside the plug-in, not on the
# system's library path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${VELKARO_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# For scripts/release.sh: the version and the release's date, as CMake has them.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/release.txt CONTENT "${PROJECT_VERSION} ${VELKARO_RELEASE_EPOCH}\n")
