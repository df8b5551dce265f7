#!/usr/bin/env bash
# Installs what is missing, builds, and starts the launcher.
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing "${RUN_PACKAGES[@]}"
configure_and_build "$PROJECT_DIR/build" -DBUILD_TESTING=OFF
exec "$PROJECT_DIR/build/quibrel-launcher"
