#!/usr/bin/env bash
# Installs what is missing, builds the launcher alone in build-run/, and starts it. The tests
# build in build/ with options of their own, so the two never rebuild each other's tree.
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing "${RUN_PACKAGES[@]}"
configure_and_build "$PROJECT_DIR/build-run" -DBUILD_TESTING=OFF -DQUIBREL_BUILD_BENCHMARKS=OFF
exec "$PROJECT_DIR/build-run/quibrel-launcher"
