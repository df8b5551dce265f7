# Fails when the formatter would change any C++ file of the project.
# usage: cmake -DFORMATTER=... -DSOURCE_DIR=... -P format_check.cmake
# The policies of the project's CMake: a script run with -P otherwise has the oldest, under which
# the glob below follows symbolic links, and Wine's prefix in a build tree links to /.
cmake_minimum_required(VERSION 3.22)
if(NOT EXISTS "${FORMATTER}")
    message(FATAL_ERROR "clang-format-19 is not installed (Debian package clang-format-19)")
endif()
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
# Build trees made inside the checkout hold generated code (moc, uic) that nobody formats.
list(FILTER sources EXCLUDE REGEX "^build[^/]*/")
list(SORT sources)
list(LENGTH sources count)
if(count EQUAL 0)
    message(FATAL_ERROR "no C++ files found under ${SOURCE_DIR}")
endif()
execute_process(COMMAND "${FORMATTER}" --style=file --dry-run -Werror ${sources}
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${FORMATTER} would change the files named above; "
        "run it with -i on them")
endif()
message(STATUS "${count} files formatted as ${FORMATTER} formats them")
