# SPDX-License-Identifier: MIT
# Included at install time: writes the files that name installed paths (the launcher, the desktop
# entry) for the prefix installed to, and installs them. CPack stages with DESTDIR and the prefix
# /usr, so the files name /usr. Each prefix gets a work directory of its own, so that installs to
# two prefixes at once do not mix.
#
# Set by the caller: DOWNFIRE_SOURCE_DIR (packaging/), DOWNFIRE_WORK_DIR, DOWNFIRE_VERSION,
# DOWNFIRE_INSTALL_GAMES, DOWNFIRE_INSTALL_LIB, DOWNFIRE_INSTALL_DATA.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  get_filename_component(prefix "${prefix}" ABSOLUTE)
endif()
string(MD5 key "$ENV{DESTDIR}${prefix}")
set(work "${DOWNFIRE_WORK_DIR}/${key}")
set(launcher "${prefix}/${DOWNFIRE_INSTALL_GAMES}/downfire")

# The launcher: paths as sh words in single quotes (a quote becomes '\'').
string(REPLACE "'" "'\\''" sh_prefix "${prefix}")
set(DOWNFIRE_GAME_BINARY "${sh_prefix}/${DOWNFIRE_INSTALL_LIB}/downfire")
set(DOWNFIRE_LIBRARY_DIR "${sh_prefix}/${DOWNFIRE_INSTALL_DATA}")
configure_file("${DOWNFIRE_SOURCE_DIR}/downfire.in" "${work}/downfire" @ONLY)
file(INSTALL DESTINATION "${prefix}/${DOWNFIRE_INSTALL_GAMES}" TYPE PROGRAM
     FILES "${work}/downfire")

# The desktop entry starts the launcher by its path (a desktop session's PATH need not hold
# /usr/games). Exec takes it as one quoted argument, with \ " ` $ escaped, and the file's own
# escaping doubles every backslash; TryExec is a plain string.
set(exec "${launcher}")
string(REPLACE "\\" "\\\\" exec "${exec}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" exec "${exec}")
endforeach()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\\" "\\\\" tryexec "${launcher}")
if(exec MATCHES "[] \t\n'\\\\><~|&;$*?#()`\"[]")
  set(exec "\"${exec}\"")
endif()
set(DOWNFIRE_DESKTOP_EXEC "${exec}")
set(DOWNFIRE_DESKTOP_TRYEXEC "${tryexec}")
configure_file("${DOWNFIRE_SOURCE_DIR}/downfire.desktop.in" "${work}/downfire.desktop" @ONLY)
file(INSTALL DESTINATION "${prefix}/share/applications" TYPE FILE
     FILES "${work}/downfire.desktop")
