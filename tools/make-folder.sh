#!/usr/bin/env bash
# Makes the folder for any desktop Linux: builds the launcher in build-folder/ and packs it with
# its own Qt and plugins into build-folder/quibrel-launcher-<version>-linux-x86_64.tar.xz, whose
# path it prints last. Run it on the oldest release the folder is for (Debian 12): the folder
# needs a glibc and a libstdc++ at least as new as those it was built with.
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing "${RUN_PACKAGES[@]}" "${FOLDER_PACKAGES[@]}"

build=$PROJECT_DIR/build-folder
configure_and_build "$build" -DBUILD_TESTING=OFF -DQUIBREL_BUILD_BENCHMARKS=OFF \
    -DQUIBREL_WARNINGS_AS_ERRORS=ON -DQUIBREL_PORTABLE=ON >/dev/null
rm -f "$build"/quibrel-launcher-*-linux-x86_64.tar.xz
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
archive=$(find "$build" -maxdepth 1 -name 'quibrel-launcher-*-linux-x86_64.tar.xz' -print -quit)
[[ -n $archive ]] || { echo "make-folder.sh: cpack made no archive" >&2; exit 1; }
echo "$archive"
