# Writes the menu entry, at installation, for the launcher installed as LAUNCHER (a path that
# may be relative to the current directory) into OUTPUT, from TEMPLATE.
get_filename_component(launcher "${LAUNCHER}" ABSOLUTE)
set(QUIBREL_LAUNCHER_EXEC "${launcher}")
# A prefix with a blank or a character that desktop entries reserve needs the path quoted: in
# the quotes, " ` $ \ are escaped, and then every backslash once more, as in any string value.
if(launcher MATCHES "[^A-Za-z0-9_./+,:@%=-]")
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" quoted "${launcher}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    set(QUIBREL_LAUNCHER_EXEC "\"${quoted}\"")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
