# Runs at installation from collect.cmake, once the bundled files are in the folder, or alone
# with cmake -P. Writes the notices of the files that others wrote into the folder's notices/:
# for each Debian package that a bundled file comes from, that package's copyright file
# (notices/<package>/copyright), notices/files, which names each bundled file's package,
# the texts of the LGPL 3 and the GPL 3 (notices/LGPL-3, notices/GPL-3) and of every licence
# that a carried copyright file names in /usr/share/common-licenses, and notices/sources,
# the Debian source packages and versions that those files were built from, and where they are.
# The packages are dpkg's answer for the system's files that were copied, never a list kept
# here: a file that no package holds, or whose package has no copyright file, fails the
# installation with its name, as the folder may not go out without that file's notice.
#
#   FOLDER          the folder
#   BUNDLED_NAMES   each bundled file's path in the folder (lib/libQt6Core.so.6)
#   BUNDLED_FILES   the system's file that each was copied from, in the same order
find_program(DPKG_QUERY dpkg-query REQUIRED)

# With a merged /usr, a package may ship a file under the way through a link of / (/lib)
# while its real path is under /usr: dpkg knows it by the shipped path alone.
file(GLOB top_entries LIST_DIRECTORIES true "/*")
set(links)
set(link_targets)
foreach(entry IN LISTS top_entries)
    if(IS_SYMLINK "${entry}")
        file(REAL_PATH "${entry}" target)
        list(APPEND links "${entry}")
        list(APPEND link_targets "${target}")
    endif()
endforeach()

function(shipped_paths file out)
    set(paths "${file}")
    foreach(link target IN ZIP_LISTS links link_targets)
        string(FIND "${file}" "${target}/" at)
        if(at EQUAL 0)
            string(LENGTH "${target}" length)
            string(SUBSTRING "${file}" ${length} -1 rest)
            list(APPEND paths "${link}${rest}")
        endif()
    endforeach()
    set(${out} "${paths}" PARENT_SCOPE)
endfunction()

set(candidates)
foreach(file IN LISTS BUNDLED_FILES)
    shipped_paths("${file}" paths)
    list(APPEND candidates ${paths})
endforeach()
# One question for every file: the paths that no package ships are only said on stderr.
execute_process(COMMAND "${DPKG_QUERY}" --search ${candidates}
    OUTPUT_VARIABLE answer ERROR_VARIABLE unshipped RESULT_VARIABLE ignored)
set(shipped)
set(shipped_owners)
string(REPLACE "\n" ";" answer_lines "${answer}")
foreach(line IN LISTS answer_lines)
    string(FIND "${line}" ": /" at)
    if(at LESS 0 OR line MATCHES "^diversion by ")
        continue()
    endif()
    string(SUBSTRING "${line}" 0 ${at} owners)
    math(EXPR path_at "${at} + 2")
    string(SUBSTRING "${line}" ${path_at} -1 path)
    string(REPLACE ", " "," owners "${owners}")
    list(APPEND shipped "${path}")
    list(APPEND shipped_owners "${owners}")
endforeach()

set(errors)
set(packages)
set(qualified_packages)
set(file_lines)
foreach(name file IN ZIP_LISTS BUNDLED_NAMES BUNDLED_FILES)
    shipped_paths("${file}" paths)
    set(owners)
    foreach(path IN LISTS paths)
        list(FIND shipped "${path}" index)
        if(index GREATER_EQUAL 0)
            list(GET shipped_owners ${index} found)
            string(REPLACE "," ";" found "${found}")
            list(APPEND owners ${found})
        endif()
    endforeach()
    if(NOT owners)
        list(APPEND errors "${name}: no Debian package holds ${file}, which it was copied from")
        continue()
    endif()
    list(REMOVE_DUPLICATES owners)
    list(APPEND qualified_packages ${owners})
    set(names)
    foreach(owner IN LISTS owners)
        # The architecture that dpkg names a package with is no part of its documentation's
        # directory.
        string(REGEX REPLACE ":.*" "" package "${owner}")
        if(NOT EXISTS "/usr/share/doc/${package}/copyright")
            string(CONCAT error "${name}: ${file} comes from ${package}, which has no "
                "copyright file /usr/share/doc/${package}/copyright")
            list(APPEND errors "${error}")
        endif()
        list(APPEND names "${package}")
        list(APPEND packages "${package}")
    endforeach()
    list(JOIN names " " names)
    list(APPEND file_lines "${name} ${names}")
endforeach()
if(errors)
    list(JOIN errors "\n  " errors)
    message(FATAL_ERROR "The folder lacks notices:\n  ${errors}")
endif()

# Qt's licence, the LGPL 3, asks for its text and the GPL 3's, on which it builds; a Debian
# copyright file names the texts of the other licences it is under by their place on Debian
# systems, which a system without Debian lacks: every text that a carried copyright file names
# goes along. The copies are the system's, where base-files puts them.
execute_process(COMMAND "${DPKG_QUERY}" --listfiles base-files OUTPUT_VARIABLE base_files
    COMMAND_ERROR_IS_FATAL ANY)
# Without the last line's end, which would make an empty element that the list commands warn of.
string(STRIP "${base_files}" base_files)
string(REPLACE "\n" ";" base_files "${base_files}")
set(named_licences LGPL-3 GPL-3)
list(REMOVE_DUPLICATES packages)
foreach(package IN LISTS packages)
    file(STRINGS "/usr/share/doc/${package}/copyright" naming REGEX "/usr/share/common-licenses/")
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.-]*[A-Za-z0-9]" named
        "${naming}")
    list(TRANSFORM named REPLACE "^/usr/share/common-licenses/" "")
    list(APPEND named_licences ${named})
endforeach()
list(REMOVE_DUPLICATES named_licences)
set(licence_texts)
foreach(licence IN LISTS named_licences)
    set(texts "${base_files}")
    list(FILTER texts INCLUDE REGEX "/common-licenses/${licence}$")
    list(LENGTH texts count)
    if(count EQUAL 0 AND NOT licence MATCHES "^L?GPL-3$")
        # A name of a directory, or of a text that this release no longer ships, such as
        # common-licenses/ alone: the copyright file itself still holds the terms.
        continue()
    endif()
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "base-files has ${count} texts of the ${licence}, not one: ${texts}")
    endif()
    list(APPEND licence_texts "${texts}")
endforeach()

# The LGPL asks for a way to Qt's source, and the others' licences ask no less of their
# sources: Debian's snapshot service keeps every version of every source package at an
# address of its name and version.
list(REMOVE_DUPLICATES qualified_packages)
execute_process(COMMAND "${DPKG_QUERY}" --show
    "--showformat=\${source:Package} \${source:Version}\n" ${qualified_packages}
    OUTPUT_VARIABLE sources COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${sources}" sources)
string(REPLACE "\n" ";" sources "${sources}")
list(REMOVE_DUPLICATES sources)
list(SORT sources)
set(source_lines)
foreach(source IN LISTS sources)
    string(REPLACE " " "/" address "${source}")
    list(APPEND source_lines "${source} https://snapshot.debian.org/package/${address}/")
endforeach()
list(JOIN source_lines "\n" source_lines)

list(SORT packages)
foreach(package IN LISTS packages)
    file(REAL_PATH "/usr/share/doc/${package}/copyright" copyright)
    file(MAKE_DIRECTORY "${FOLDER}/notices/${package}")
    file(COPY_FILE "${copyright}" "${FOLDER}/notices/${package}/copyright")
endforeach()
foreach(text IN LISTS licence_texts)
    file(REAL_PATH "${text}" real)
    get_filename_component(licence "${text}" NAME)
    file(COPY_FILE "${real}" "${FOLDER}/notices/${licence}")
endforeach()
list(SORT file_lines)
list(JOIN file_lines "\n" file_lines)
file(WRITE "${FOLDER}/notices/files"
    "# Each file of lib/ and plugins/ and the Debian package that it comes from, whose\n"
    "# copyright file is notices/<package>/copyright.\n"
    "${file_lines}\n")
file(WRITE "${FOLDER}/notices/sources"
    "# The Debian source packages, with their versions, that the files of lib/ and plugins/\n"
    "# were built from. Debian's snapshot service keeps each at the address on its line,\n"
    "# https://snapshot.debian.org/package/<source>/<version>/, and on a Debian system whose\n"
    "# apt has deb-src lines, apt-get source <source>=<version> fetches it.\n"
    "${source_lines}\n")
