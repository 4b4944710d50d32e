# Run by cpack on the staged files of the Debian package, before it packs
# them (CPACK_PRE_BUILD_SCRIPTS): the parts that Debian's own tools give a
# package.  The plain install (cmake --install) stays as it is.
#
# - the program stripped as dh_strip does it, the compiler's .comment
#   section included, which strip alone keeps;
# - the man page compressed, as man-db reads it;
# - usr/share/doc/shotmeta/copyright, in Debian's machine-readable form,
#   with the licence's text taken from LICENSE;
# - usr/share/doc/shotmeta/changelog.gz from doc/changelog, the notes of each
#   version, in the form of a Debian changelog;
# - lintian's overrides, the tags that the package is known to give.
#
# gzip -n stores neither name nor time, and the copyright file is made from
# the source alone, so that two builds of one commit give the same bytes
# (cpack sets every file's time from SOURCE_DATE_EPOCH).

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(source "${CPACK_SHOTMETA_SOURCE_DIR}")
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${usr}/share/doc/shotmeta")
set(fileperms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(dirperms OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package's Depends are read from the program by dpkg-shlibdeps; without
# it cpack would leave out every library but those named by hand.
find_program(SHOTMETA_SHLIBDEPS dpkg-shlibdeps)
if(NOT SHOTMETA_SHLIBDEPS)
  message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps (Debian's dpkg-dev) to name the libraries it depends on")
endif()

function(runchecked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Debian package: '${ARGN}' failed: ${status}")
  endif()
endfunction()

runchecked("${CPACK_SHOTMETA_STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded
           "${usr}/bin/shotmeta")

runchecked(gzip -9nf "${usr}/share/man/man1/shotmeta.1")

file(MAKE_DIRECTORY "${docdir}")
file(CHMOD "${usr}/share/doc" "${docdir}" PERMISSIONS ${dirperms})

execute_process(COMMAND gzip -9nc INPUT_FILE "${source}/doc/changelog" OUTPUT_FILE "${docdir}/changelog.gz"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Debian package: gzip of doc/changelog failed: ${status}")
endif()

# Debian names the MIT licence "Expat", after the program it first came
# with; its text is what follows the copyright line in LICENSE.  In the
# copyright file it is indented by one space, with " ." for an empty line.
file(READ "${source}/LICENSE" licence)
string(REGEX REPLACE "^.*\nCopyright \\(c\\) [^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n" "\n " licence " ${licence}")
string(REPLACE "\n \n" "\n .\n" licence "${licence}")
file(WRITE "${docdir}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: shotmeta
Upstream-Contact: The shotmeta developers
Comment: Expat is Debian's name of the MIT licence, the one in LICENSE at
 the top of the source.

Files: *
Copyright: 2026 the shotmeta developers
License: Expat
${licence}
")

# The tags of lintian that the package is known to give, each with its
# reason (CONTRIBUTING.md, The Debian package).
set(overrides "${usr}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(CHMOD "${usr}/share/lintian" "${overrides}" PERMISSIONS ${dirperms})
file(COPY_FILE "${source}/cmake/shotmeta.lintian-overrides" "${overrides}/shotmeta")

file(CHMOD "${docdir}/copyright" "${docdir}/changelog.gz" "${overrides}/shotmeta" PERMISSIONS ${fileperms})
