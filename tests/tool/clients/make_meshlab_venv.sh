#!/bin/sh
# Makes (once) the virtual environment in which the MeshLab client checks
# run: pymeshlab and numpy from PyPI. Exits 77 (skipped) when Python, venv or
# pip is not at hand; the checks that need it then skip too.
#   make_meshlab_venv.sh <venv folder>
venv=$1
if [ -x "$venv/bin/python" ] && "$venv/bin/python" -c "import pymeshlab, numpy" 2>/dev/null; then
  exit 0
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "meshlab venv skipped: python3 is not installed"; exit 77
fi
rm -rf "$venv"
if ! python3 -m venv "$venv" >/dev/null 2>&1; then
  echo "meshlab venv skipped: python3 -m venv is not available"; exit 77
fi
if ! "$venv/bin/pip" install --quiet pymeshlab numpy >/dev/null 2>&1; then
  rm -rf "$venv"
  echo "meshlab venv skipped: pip could not install pymeshlab and numpy from PyPI"; exit 77
fi
# pymeshlab's wheel loads the system's OpenGL libraries (packages.txt).
if ! where=$("$venv/bin/python" -c "import pymeshlab; print(pymeshlab.__file__)" 2>&1); then
  rm -rf "$venv"
  echo "meshlab venv skipped: pymeshlab does not load ($(printf '%s\n' "$where" | tail -n 1))"; exit 77
fi
echo "meshlab venv ready: $where"
