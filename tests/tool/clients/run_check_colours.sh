#!/bin/sh
# Runs check_colours.py in a virtual environment of its own (trimesh,
# pygltflib), made in the build folder from PyPI on first use. Exits 77
# (skipped) when Python, venv or pip is not at hand.
#   run_check_colours.sh <venv folder> <tool> <work folder> [grid]
venv=$1
shift
here=$(dirname "$0")
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c "import trimesh, pygltflib, numpy" 2>/dev/null; then
  if ! command -v python3 >/dev/null 2>&1; then
    echo "check_colours skipped: python3 is not installed"; exit 77
  fi
  if ! python3 -m venv "$venv" >/dev/null 2>&1; then
    echo "check_colours skipped: python3 -m venv is not available"; exit 77
  fi
  if ! "$venv/bin/pip" install --quiet trimesh numpy pygltflib >/dev/null 2>&1; then
    echo "check_colours skipped: pip could not install trimesh, numpy and pygltflib from PyPI"; exit 77
  fi
fi
exec "$venv/bin/python" "$here/check_colours.py" "$@"
