# Builds the Debian package of the build folder, unpacks it and runs an
# example program with the unpacked interpreter. Prints "Skipped:" and
# succeeds where cpack cannot make Debian packages or dpkg-deb is missing.
cmake_minimum_required(VERSION 3.20)
find_program(DPKG_DEB dpkg-deb)
execute_process(COMMAND "${CPACK}" --help OUTPUT_VARIABLE generators)
if(NOT DPKG_DEB OR NOT generators MATCHES "\n *DEB +=")
  message("Skipped: no dpkg-deb or no DEB generator in cpack")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${WORK}")
file(GLOB debs RELATIVE "${WORK}" "${WORK}/*.deb")
if(NOT debs MATCHES "^veldar_${VERSION}_[a-z0-9]+\\.deb$")
  message(FATAL_ERROR "cpack wrote \"${debs}\", not one veldar_${VERSION}_ARCH.deb")
endif()
set(deb "${WORK}/${debs}")
run("${DPKG_DEB}" -f "${deb}" Package Version Maintainer)
if(NOT out STREQUAL "Package: veldar\nVersion: ${VERSION}\nMaintainer: VELDAR-Entwicklung <veldar@localhost>\n")
  message(FATAL_ERROR "control fields:\n${out}")
endif()

run("${DPKG_DEB}" -x "${deb}" "${WORK}/root")
set(usr "${WORK}/root/usr")
foreach(f bin/veldlx bin/vldrcomp bin/vldrrun bin/vldrlink share/man/man1/veldlx.1 share/man/man1/vldrcomp.1
          share/man/man1/vldrrun.1 share/man/man1/vldrlink.1 share/man/man7/veldar.7
          share/doc/veldar/README.md share/doc/veldar/docs/tour.md share/doc/veldar/examples/hallo.vls
          share/vim/vimfiles/syntax/veldar.vim share/vim/vimfiles/ftdetect/veldar.vim
          share/veldar/editors/veldar.tmLanguage.json share/veldar/editors/package.json)
  if(NOT EXISTS "${usr}/${f}")
    message(FATAL_ERROR "the package has no /usr/${f}")
  endif()
endforeach()

run("${usr}/bin/veldlx" "${usr}/share/doc/veldar/examples/hallo.vls")
set(expected "Hallo, Welt!\n1. Runde: 1\n2. Runde: 4\n3. Runde: 9\n")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the packaged veldlx printed\n${out}instead of\n${expected}")
endif()
file(REMOVE_RECURSE "${WORK}")
