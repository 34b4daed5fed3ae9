# doc/changelog, in Debian's format, is the one record of what each release
# changed. truly_changelog() checks that its latest entry is the project's
# version, and writes the same entries in RPM's %changelog format for the
# RPM's header: each entry's date, author and version-release first, then
# its items.
#
#   truly-random (1.2.0) unstable; urgency=medium
#
#     * One change,
#       wrapped.
#
#    -- Name <mail>  Thu, 24 Dec 2026 10:00:00 +0000
#
# becomes
#
#   * Thu Dec 24 2026 Name <mail> - 1.2.0-1
#   - One change,
#     wrapped.

function(truly_changelog changelog rpm_changelog release)
  # The RPM's %changelog and the release's times come from here: an edit
  # configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(READ ${changelog} text)
  # A line per list element: the semicolons in the text are kept aside
  # first, as a list would split at them.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(version "")
  set(latest "")
  set(items "")
  set(rpm "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^truly-random \\(([^)]+)\\) ")
      set(version ${CMAKE_MATCH_1})
      if(latest STREQUAL "")
        set(latest ${version})
      endif()
      set(items "")
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      if(version STREQUAL "")
        message(FATAL_ERROR "${changelog}: a trailer line before any entry: ${line}")
      endif()
      if(NOT rpm STREQUAL "")
        string(APPEND rpm "\n")
      endif()
      string(APPEND rpm "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}"
        " ${CMAKE_MATCH_1} - ${version}-${release}\n${items}")
      set(version "")
    elseif(NOT line MATCHES "^ *$")
      message(FATAL_ERROR "${changelog}: a line that is no part of an entry: ${line}")
    endif()
  endforeach()
  if(NOT latest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog}: the latest entry is ${latest}, "
      "the project's version ${PROJECT_VERSION}: add an entry for it")
  endif()
  string(REPLACE "<semicolon>" ";" rpm "${rpm}")
  file(WRITE ${rpm_changelog} "${rpm}")
endfunction()
