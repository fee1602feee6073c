#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example host program on the simulated dock.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" "$root/build"
ZQ_SIM_MACHINE="$root/build/bin/dock.json" "$root/build/bin/zqfw_host" "$@"
