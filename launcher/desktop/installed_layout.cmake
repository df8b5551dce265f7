# Runs at installation, after the launcher has been installed into HOMEDIR: links the command in
# GAMESDIR to it, takes the compiler's notes out of a stripped launcher, and writes the menu entry
# into OUTPUT from TEMPLATE. GAMESDIR and HOMEDIR are relative to the installation prefix, or
# absolute; the prefix itself may be relative to the current directory.
function(installed_path directory result)
    if(NOT IS_ABSOLUTE "${directory}")
        set(directory "${CMAKE_INSTALL_PREFIX}/${directory}")
    endif()
    get_filename_component(directory "${directory}" ABSOLUTE)
    set(${result} "${directory}" PARENT_SCOPE)
endfunction()

installed_path("${GAMESDIR}" command_directory)
installed_path("${HOMEDIR}" home)
set(command "${command_directory}/quibrel-launcher")
set(program "${home}/quibrel-launcher")

# dh_strip removes these sections from a Debian package's programs; CPack's strip keeps them.
if(CMAKE_INSTALL_DO_STRIP AND OBJCOPY)
    execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment --remove-section=.note
        "$ENV{DESTDIR}${program}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJCOPY} cannot take the notes out of $ENV{DESTDIR}${program}")
    endif()
endif()

# Relative, so that the link holds in a staged tree (DESTDIR) and in a package's contents.
file(RELATIVE_PATH target "${command_directory}" "${program}")
message(STATUS "Installing: $ENV{DESTDIR}${command} -> ${target}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${command_directory}")
file(REMOVE "$ENV{DESTDIR}${command}")
file(CREATE_LINK "${target}" "$ENV{DESTDIR}${command}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${command}")

# Exec is a command line: a path with a blank or a character that desktop entries reserve is
# quoted, and in the quotes " ` $ \ are escaped, then every backslash once more, as in any string
# value; a percent sign, which would start a field code, is doubled. Path is a plain string
# value, where only the backslash is escaped.
set(QUIBREL_LAUNCHER_EXEC "${command}")
if(command MATCHES "[^A-Za-z0-9_./+,:@%=-]")
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" quoted "${command}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    set(QUIBREL_LAUNCHER_EXEC "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" QUIBREL_LAUNCHER_EXEC "${QUIBREL_LAUNCHER_EXEC}")
string(REPLACE "\\" "\\\\" QUIBREL_LAUNCHER_PATH "${home}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
