# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS), on the
# -dbgsym packages. CPack lists their files in md5sums by the absolute paths
# of its own build folder (dpkg --verify then checks nothing, and lintian
# counts an error for each file) and gives them no documentation folder.
# Each .ddeb is unpacked, its md5sums written anew with paths relative to
# the root, as in every Debian package, its documentation folder made the
# link Debian's debug packages carry (to the package it belongs to, which
# it depends on), and it is packed again by dpkg-deb, which takes its times
# from SOURCE_DATE_EPOCH (set for cpack by the build) and sorts its files,
# so two packagings still give the same bytes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot unpack ${package}: ${error}")
  endif()

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

  file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" name "${name}")
  string(REGEX REPLACE "-dbgsym$" "" owner "${name}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${name}" SYMBOLIC)

  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z1 -b "${tree}" "${package}.new"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot pack ${package} again: ${error}")
  endif()
  file(RENAME "${package}.new" "${package}")
  file(REMOVE_RECURSE "${tree}")
endforeach()
