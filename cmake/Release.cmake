# The release, as data/changelog's latest entry states it: Debian's tools date a package by that
# entry, and so does this build. It sets
#   OSKREL_RELEASE_DATE    its day, 2026-12-22: the metainfo's release and the manual page's date
#   OSKREL_RELEASE_EPOCH   its moment in seconds since 1970 (SOURCE_DATE_EPOCH for the package)
# and stops the configure when the entry's version is not the project's.

file(STRINGS ${PROJECT_SOURCE_DIR}/data/changelog changelog)
list(GET changelog 0 heading)
string(REGEX MATCH "^oskrel \\(([^)]+)\\)" matched "${heading}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "data/changelog's latest entry is for version '${CMAKE_MATCH_1}', the "
                      "project's is ${PROJECT_VERSION}: add an entry for it")
endif()

set(trailer)
foreach(line IN LISTS changelog)
  if(line MATCHES "^ -- ")
    set(trailer "${line}")
    break()
  endif()
endforeach()
# " -- Name <address>  Tue, 22 Dec 2026 12:00:00 +0000", as Debian Policy writes it.
string(REGEX MATCH
  ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$"
  matched "${trailer}")
if(NOT matched)
  message(FATAL_ERROR "data/changelog's latest entry has no date in Debian's form: '${trailer}'")
endif()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
math(EXPR day "${CMAKE_MATCH_1} + 0") # "09" and "9" alike
set(year ${CMAKE_MATCH_3})

# Days from 1970-01-01 to the civil date, counting years from March so that the leap day comes last.
if(month GREATER 2)
  math(EXPR shifted_month "${month} - 3")
  set(march_year ${year})
else()
  math(EXPR shifted_month "${month} + 9")
  math(EXPR march_year "${year} - 1")
endif()
math(EXPR era "${march_year} / 400")
math(EXPR year_of_era "${march_year} - ${era} * 400")
math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era
  "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
math(EXPR OSKREL_RELEASE_EPOCH
  "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}
   ${CMAKE_MATCH_7} -1 * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")

if(month LESS 10)
  set(month 0${month})
endif()
if(day LESS 10)
  set(day 0${day})
endif()
set(OSKREL_RELEASE_DATE ${year}-${month}-${day})
