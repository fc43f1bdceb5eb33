#!/usr/bin/env bash
# Builds the Python module into a virtual environment kept in the build
# folder (made once, from PyPI) and runs its pytest suite.
#   run_python_tests.sh VENV_DIR SOURCE_DIR TOOL_PATH
# Exit 77 (skipped) when this machine cannot make a virtual environment.
#
# The interpreter is the system's own (Debian's /usr/bin/python3 with its
# pip 23.0.1), as a user on a fresh Debian 12 has it; VYN_PYTHON names
# another. So every pip option here is one pip 23.0 knows: build settings
# are spelled --config-settings (pip 23.1 added the short -C).
set -euo pipefail
venv=$1 src=$2 tool=$3
py=${VYN_PYTHON:-}
if [ -z "$py" ]; then
  if [ -x /usr/bin/python3 ]; then py=/usr/bin/python3; else py=$(command -v python3 || true); fi
fi
if [ -z "$py" ]; then echo "python3 not found: Python module tests skipped"; exit 77; fi
if [ ! -x "$venv/bin/python" ]; then
  if ! "$py" -m venv "$venv" >/dev/null 2>&1; then
    rm -rf "$venv"
    echo "$py -m venv failed (Debian: python3-venv): Python module tests skipped"
    exit 77
  fi
fi
pip=("$venv/bin/python" -m pip --disable-pip-version-check)
echo "python module tests: $("$venv/bin/python" --version), $("${pip[@]}" --version | cut -d' ' -f1-2)"
"${pip[@]}" install -q scikit-build-core nanobind numpy pytest trimesh numpy-stl
# An incremental build folder beside the venv keeps reinstalls quick.
"${pip[@]}" install -q --no-build-isolation \
  --config-settings=build-dir="$venv/../python-build" \
  --config-settings=cmake.define.CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" "$src"
cd "$src/tests/python"
VYN_TOOL="$tool" exec "$venv/bin/python" -m pytest -q -p no:cacheprovider .
