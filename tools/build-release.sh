#!/usr/bin/env bash
# Installs what is missing and builds everything as a release is built: the Release type, with
# warnings as errors, tests and benchmarks included, in build-release/. Optimisation brings
# warnings of its own, which the other builds never meet. Runs no test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build "$PROJECT_DIR/build-release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DQUIBREL_WARNINGS_AS_ERRORS=ON
echo "build-release.sh: the Release build of $(c++ --version | head -n 1) is clean"
