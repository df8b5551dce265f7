# Runs at installation, once the launcher is in the folder: copies PLUGINS from PLUGINS_DIR into
# plugins/, and into lib/ the libraries OPENED (by name, at run time) and every library that the
# launcher, those plugins and those libraries load, found with CMake's runtime-dependency walk,
# but for those that EXCLUDELIST names. The copies get run paths to lib/, so that the folder's
# libraries find one another and never the host's Qt.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(STRINGS "${EXCLUDELIST}" excluded REGEX "^[^#]")
set(exclude_regexes)
foreach(name IN LISTS excluded)
    string(STRIP "${name}" name)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" name "${name}")
    list(APPEND exclude_regexes "^${name}$")
endforeach()

set(modules)
foreach(plugin IN LISTS PLUGINS)
    get_filename_component(directory "${plugin}" DIRECTORY)
    file(INSTALL "${PLUGINS_DIR}/${plugin}" DESTINATION "${folder}/plugins/${directory}")
    list(APPEND modules "${folder}/plugins/${plugin}")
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
set(libraries)
file(MAKE_DIRECTORY "${folder}/lib")
foreach(library IN LISTS OPENED resolved)
    get_filename_component(name "${library}" NAME)
    file(REAL_PATH "${library}" real)
    message(STATUS "Bundling: ${name} (${real})")
    file(COPY_FILE "${real}" "${folder}/lib/${name}" ONLY_IF_DIFFERENT)
    list(APPEND libraries "${folder}/lib/${name}")
endforeach()

function(set_run_path file run_path)
    execute_process(COMMAND "${PATCHELF}" --set-rpath "${run_path}" "${file}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${PATCHELF} cannot set the run path of ${file}")
    endif()
    if(CMAKE_INSTALL_DO_STRIP AND STRIP)
        execute_process(COMMAND "${STRIP}" --strip-unneeded "${file}")
    endif()
endfunction()

foreach(file IN LISTS libraries)
    set_run_path("${file}" "$ORIGIN")
endforeach()
foreach(file IN LISTS modules)
    get_filename_component(directory "${file}" DIRECTORY)
    file(RELATIVE_PATH up "${directory}" "${folder}")
    string(REGEX REPLACE "/$" "" up "${up}")
    set_run_path("${file}" "$ORIGIN/${up}/lib")
endforeach()
