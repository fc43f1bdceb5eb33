#!/usr/bin/env bash
# Builds the Python module into a virtual environment kept in the build
# folder (made once, from PyPI) and runs its pytest suite.
#   run_python_tests.sh VENV_DIR SOURCE_DIR TOOL_PATH
# Exit 77 (skipped) when this machine cannot make a virtual environment.
set -euo pipefail
venv=$1 src=$2 tool=$3
py=$(command -v python3 || true)
if [ -z "$py" ]; then echo "python3 not found: Python module tests skipped"; exit 77; fi
if [ ! -x "$venv/bin/python" ]; then
  if ! "$py" -m venv "$venv" >/dev/null 2>&1; then
    rm -rf "$venv"
    echo "python3 -m venv failed (Debian: python3-venv): Python module tests skipped"
    exit 77
  fi
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check \
  scikit-build-core nanobind numpy pytest trimesh numpy-stl
# An incremental build folder beside the venv keeps reinstalls quick.
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  -C build-dir="$venv/../python-build" -C cmake.define.CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" "$src"
cd "$src/tests/python"
VYN_TOOL="$tool" exec "$venv/bin/python" -m pytest -q -p no:cacheprovider .
