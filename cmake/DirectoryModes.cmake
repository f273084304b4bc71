# Run by cpack once it has installed the files it packs, before it packs them: a folder made under
# a umask that keeps others out (077) keeps the mode the umask left it, whatever the install asked,
# so each folder is given 0755, as Debian's are, and the package is the same bytes under any umask.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
set(folders "${CPACK_TEMPORARY_DIRECTORY}")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()
execute_process(COMMAND chmod 0755 ${folders} RESULT_VARIABLE changed)
if(NOT changed EQUAL 0)
  message(FATAL_ERROR "chmod could not set the package's folders to 0755")
endif()
