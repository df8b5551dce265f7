# Runs at installation, once the launcher is in the folder: copies PLUGINS from PLUGINS_DIR into
# plugins/, and into lib/ the libraries OPENED (by name, at run time) and every library that the
# launcher, those plugins and those libraries load, found with CMake's runtime-dependency walk,
# but for those that EXCLUDELIST names. The copies are the system's files as they are: the
# launcher's run path leads every one of them to lib/. Then notices.cmake writes their notices.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(STRINGS "${EXCLUDELIST}" excluded REGEX "^[^#]")
set(exclude_regexes)
foreach(name IN LISTS excluded)
    string(STRIP "${name}" name)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" name "${name}")
    list(APPEND exclude_regexes "^${name}$")
endforeach()

set(modules)
set(bundled_names)
set(bundled_files)
foreach(plugin IN LISTS PLUGINS)
    get_filename_component(directory "${plugin}" DIRECTORY)
    file(INSTALL "${PLUGINS_DIR}/${plugin}" DESTINATION "${folder}/plugins/${directory}")
    list(APPEND modules "${folder}/plugins/${plugin}")
    file(REAL_PATH "${PLUGINS_DIR}/${plugin}" real)
    list(APPEND bundled_names "plugins/${plugin}")
    list(APPEND bundled_files "${real}")
endforeach()

file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${folder}/quibrel-launcher"
    MODULES ${modules} ${OPENED}
    DIRECTORIES "${LIBS_DIR}"
    PRE_EXCLUDE_REGEXES ${exclude_regexes}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved)
if(unresolved)
    message(FATAL_ERROR "Libraries not found for the folder: ${unresolved}")
endif()

# Each library under the name that the programs ask for, as one file.
file(MAKE_DIRECTORY "${folder}/lib")
foreach(library IN LISTS OPENED resolved)
    get_filename_component(name "${library}" NAME)
    file(REAL_PATH "${library}" real)
    message(STATUS "Bundling: ${name} (${real})")
    file(COPY_FILE "${real}" "${folder}/lib/${name}" ONLY_IF_DIFFERENT)
    list(APPEND bundled_names "lib/${name}")
    list(APPEND bundled_files "${real}")
endforeach()

set(FOLDER "${folder}")
set(BUNDLED_NAMES "${bundled_names}")
set(BUNDLED_FILES "${bundled_files}")
include("${CMAKE_CURRENT_LIST_DIR}/notices.cmake")
