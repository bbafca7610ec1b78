#!/usr/bin/env bash
# Set-up, build, and start Quitarel on the DADOS.mdb of the current folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build"
exec "$here/build/app/quitarel"
