# Runs inside `cmake --install`, after the program's files are in place:
# writes the desktop entry and refreshes the desktop's caches for the prefix.
#
# It runs at install time because only then is the prefix known: `--prefix P`
# replaces the configured CMAKE_INSTALL_PREFIX, and the entry must name the
# program by the absolute path P/bin/morvane. The desktop looks a program up on
# PATH only when Exec names it bare, and ignores the whole entry (and with it
# the link scheme) when P/bin is not on PATH, as in /opt/morvane.
#
# Set by the install rule (morvane_install in the top CMakeLists.txt):
#   morvane_entry_template  the entry with @MORVANE_EXEC@ and @MORVANE_DEEP_LINK_SCHEME@
#   morvane_entry_name      the entry's file name, e.g. morvane.desktop
#   morvane_entry_staging   a folder of the build tree to write entries in first
#   MORVANE_DEEP_LINK_SCHEME

# A relative --prefix is taken from the folder `cmake --install` runs in, as
# file(INSTALL) takes it.
get_filename_component(_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

# The program's path as one Exec argument. Innermost first, as readers undo the
# layers outermost first: a literal % is %% (field codes), an argument with a
# reserved character is double-quoted with " ` $ \ escaped inside, and then the
# value is escaped as any desktop-entry string (\\ \n \t \r).
set(_exec "${_prefix}/bin/morvane")
string(REPLACE "%" "%%" _exec "${_exec}")
if(_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" _exec "${_exec}")
  string(REPLACE "\"" "\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\`" _exec "${_exec}")
  string(REPLACE "$" "\\$" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "\n" "\\n" _exec "${_exec}")
string(REPLACE "\t" "\\t" _exec "${_exec}")
string(REPLACE "\r" "\\r" _exec "${_exec}")
set(MORVANE_EXEC "${_exec}")

# Written first into a folder of its own per destination, so installs into
# different prefixes at the same time each install their own entry; file(INSTALL)
# then puts DESTDIR in front, gives the file its mode and records it in
# install_manifest.txt.
string(SHA256 _destination "$ENV{DESTDIR}${_prefix}")
set(_staging "${morvane_entry_staging}/${_destination}")
file(READ "${morvane_entry_template}" _entry)
string(CONFIGURE "${_entry}" _entry @ONLY)
file(WRITE "${_staging}/${morvane_entry_name}" "${_entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
  FILES "${_staging}/${morvane_entry_name}")
file(REMOVE_RECURSE "${_staging}")

# The scheme is unknown to the desktop until its database lists the entry, and
# a new icon unseen until the theme's cache holds it. A packager's DESTDIR
# install is not where the files will live: the package's own triggers do this.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "DESTDIR is set: the desktop database and icon cache are left to the package's triggers")
  return()
endif()

find_program(_update_desktop_database update-desktop-database NO_CACHE)
if(_update_desktop_database)
  message(STATUS "Refreshing the desktop database: ${_prefix}/share/applications")
  execute_process(COMMAND "${_update_desktop_database}" -q "${_prefix}/share/applications"
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(WARNING "update-desktop-database ${_prefix}/share/applications failed (${_result}): "
      "run it again, or the desktop may not know the ${MORVANE_DEEP_LINK_SCHEME}: link scheme")
  endif()
else()
  message(STATUS "update-desktop-database not found (Debian: desktop-file-utils): the desktop database "
    "of ${_prefix}/share/applications is not refreshed")
endif()

# A theme folder without its index.theme has no cache to refresh.
set(_hicolor "${_prefix}/share/icons/hicolor")
if(EXISTS "${_hicolor}/index.theme")
  find_program(_update_icon_cache gtk-update-icon-cache NO_CACHE)
  if(_update_icon_cache)
    message(STATUS "Refreshing the icon cache: ${_hicolor}")
    execute_process(COMMAND "${_update_icon_cache}" -q -f "${_hicolor}" RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(WARNING "gtk-update-icon-cache ${_hicolor} failed (${_result})")
    endif()
  else()
    message(STATUS "gtk-update-icon-cache not found: the icon cache of ${_hicolor} is not refreshed")
  endif()
endif()
