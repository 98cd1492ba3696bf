#!/usr/bin/env bash
# Builds Quillet and converts the shipped sample recording.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "The converter is not built yet."
