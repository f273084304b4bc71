# Run by cpack after it has made the .deb: CPack gives the package's three members the modes its
# umask leaves them, so each is packed again with ar in its deterministic mode, which gives each
# 0644, as dpkg-deb does, in the order the package had them. CPACK_OSKREL_AR names ar.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(members "${package}.members")
  file(REMOVE_RECURSE "${members}")
  file(MAKE_DIRECTORY "${members}")
  execute_process(COMMAND "${CPACK_OSKREL_AR}" t "${package}" RESULT_VARIABLE listed
                  OUTPUT_VARIABLE listing OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${CPACK_OSKREL_AR}" x "${package}"
                  WORKING_DIRECTORY "${members}" RESULT_VARIABLE extracted)
  if(NOT listed EQUAL 0 OR NOT extracted EQUAL 0)
    message(FATAL_ERROR "ar could not read ${package}")
  endif()
  string(REPLACE "\n" ";" member_names "${listing}")
  file(REMOVE "${package}")
  execute_process(COMMAND "${CPACK_OSKREL_AR}" rcD "${package}" ${member_names}
                  WORKING_DIRECTORY "${members}" RESULT_VARIABLE packed)
  file(REMOVE_RECURSE "${members}")
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR "ar could not pack ${package} again")
  endif()
endforeach()
