# Run by cpack after it has made the .deb: CPack gives the package's three members the modes its
# umask leaves them, so each is packed again with ar in its deterministic mode, which gives each
# 0644, as dpkg-deb does. CPACK_OSKREL_AR names ar.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(members "${package}.members")
  file(REMOVE_RECURSE "${members}")
  file(MAKE_DIRECTORY "${members}")
  execute_process(COMMAND "${CPACK_OSKREL_AR}" x "${package}"
                  WORKING_DIRECTORY "${members}" RESULT_VARIABLE extracted)
  file(REMOVE "${package}")
  execute_process(COMMAND "${CPACK_OSKREL_AR}" rcD "${package}" debian-binary control.tar.gz
                          data.tar.gz
                  WORKING_DIRECTORY "${members}" RESULT_VARIABLE packed)
  file(REMOVE_RECURSE "${members}")
  if(NOT extracted EQUAL 0 OR NOT packed EQUAL 0)
    message(FATAL_ERROR "ar could not pack ${package} again")
  endif()
endforeach()
