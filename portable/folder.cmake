# The folder for any desktop Linux (QUIBREL_PORTABLE, made by tools/make-folder.sh): the launcher
# with its own Qt beside it, packed by CPack as quibrel-launcher-<version>-linux-x86_64.tar.xz.
# Included from the top directory, after the launcher's target and before CPack.
#
#   quibrel-launcher   run path $ORIGIN/lib, as DT_RPATH
#   qt.conf            points the folder's Qt at plugins/ beside it
#   lib/               Qt and every library that the launcher and the plugins load, but for those
#                      that the excludelist names (the host's)
#   plugins/           the platforms and what they load
#   NOTICE             what in the folder is whose, and that it uses Qt under the LGPL 3
#   notices/           the copyright file of each package that lib/ and plugins/ come from,
#                      the launcher's own, the texts of the LGPL 3 and the GPL 3, and the
#                      Debian source packages that lib/ and plugins/ were built from
#
# The loader searches the program's DT_RPATH (unlike a DT_RUNPATH) for the libraries of every
# library and plugin that has no run path of its own, as none of Debian's has, before
# LD_LIBRARY_PATH and the system's: so the copies stay byte for byte the system's, and the
# folder's libraries and plugins find one another and never another Qt.

# The plugins that the window loads: the X11 platform and its OpenGL integrations, the Wayland
# platform with its shell integration, its decorations and its OpenGL integration, and the
# input methods that a desktop's QT_IM_MODULE names.
set(QUIBREL_FOLDER_PLUGINS
    platforms/libqxcb.so
    xcbglintegrations/libqxcb-glx-integration.so
    xcbglintegrations/libqxcb-egl-integration.so
    platforms/libqwayland-generic.so
    platforms/libqwayland-egl.so
    wayland-shell-integration/libxdg-shell.so
    wayland-decoration-client/libbradient.so
    wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
    platforminputcontexts/libibusplatforminputcontextplugin.so)
# Libraries that the X11 platform opens by name while it runs, which no dependency walk sees:
# the cursor theme library.
find_library(QUIBREL_FOLDER_XCURSOR NAMES libXcursor.so.1 REQUIRED)
set(QUIBREL_QT_PLUGINS_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
set(QUIBREL_QT_LIBS_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBS}")
foreach(plugin IN LISTS QUIBREL_FOLDER_PLUGINS)
    if(NOT EXISTS "${QUIBREL_QT_PLUGINS_DIR}/${plugin}")
        message(FATAL_ERROR "The folder needs Qt's plugin ${QUIBREL_QT_PLUGINS_DIR}/${plugin} "
            "(qt6-qpa-plugins, qt6-wayland)")
    endif()
endforeach()

set_target_properties(quibrel-launcher PROPERTIES INSTALL_RPATH "$ORIGIN/lib")
set_property(TARGET quibrel-launcher APPEND PROPERTY LINK_OPTIONS "LINKER:--disable-new-dtags")
install(TARGETS quibrel-launcher RUNTIME DESTINATION . COMPONENT folder)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf DESTINATION . COMPONENT folder)
install(FILES ${PROJECT_SOURCE_DIR}/package/copyright DESTINATION notices/quibrel-launcher
    COMPONENT folder)
configure_file(${CMAKE_CURRENT_LIST_DIR}/NOTICE.in ${CMAKE_CURRENT_BINARY_DIR}/NOTICE @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NOTICE DESTINATION . COMPONENT folder)
install(CODE "
    set(PLUGINS_DIR \"${QUIBREL_QT_PLUGINS_DIR}\")
    set(PLUGINS \"${QUIBREL_FOLDER_PLUGINS}\")
    set(OPENED \"${QUIBREL_FOLDER_XCURSOR}\")
    set(LIBS_DIR \"${QUIBREL_QT_LIBS_DIR}\")
    set(EXCLUDELIST \"${CMAKE_CURRENT_LIST_DIR}/excludelist\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/collect.cmake\")" COMPONENT folder)

# Only the folder goes into the archive, under a directory of its own name.
set(CPACK_GENERATOR TXZ)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
unset(CPACK_INSTALL_PREFIX)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL folder)
set(CPACK_PACKAGE_FILE_NAME "quibrel-launcher-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_ARCHIVE_FOLDER_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_THREADS 0)
