#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
t640h_install_deps

t640h_build build
(cd build && ctest --output-on-failure -j 2 --timeout 600)
