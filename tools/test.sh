#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test; then builds
# once more with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests that label
# themselves for it; then builds the fuzz targets with clang and runs each for a few seconds
# (fuzz/run.sh); last, builds everything as a release is built (tools/build-release.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
install_available "${TEST_EXTRAS[@]}"

configure_and_build "$PROJECT_DIR/build" -DBUILD_TESTING=ON -DQUIBREL_WARNINGS_AS_ERRORS=ON
(cd "$PROJECT_DIR/build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300)

configure_and_build "$PROJECT_DIR/build-sanitize" -DBUILD_TESTING=ON \
    -DQUIBREL_WARNINGS_AS_ERRORS=ON -DQUIBREL_SANITIZE=ON -DQUIBREL_BUILD_BENCHMARKS=OFF
(cd "$PROJECT_DIR/build-sanitize" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions=$PROJECT_DIR/tests/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 300 --label-regex sanitize)

CXX=clang++ configure_and_build "$PROJECT_DIR/build-fuzz" -DQUIBREL_FUZZ=ON \
    -DQUIBREL_WARNINGS_AS_ERRORS=ON
bash "$PROJECT_DIR/fuzz/run.sh" "$PROJECT_DIR/build-fuzz"

bash "$PROJECT_DIR/tools/build-release.sh"
