"""mesh(simplify=R, simplify_error=E): the tool's --simplify and
--simplify-error, the same faces as the tool's PLY, a closed surface, the
tool's refusals as ValueError and the simplifier's lines only in verbose."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vyncufracls

TOOL = os.environ.get("VYN_TOOL")
GRID = dict(n=(48,) * 3, threads=4)


def read_ply(path):
    """Vertices and triangles of a binary little-endian PLY with float x, y, z
    vertices and uchar-counted int index lists (the tool's plain PLY)."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    assert "format binary_little_endian 1.0" in header
    assert "property list uchar int vertex_indices" in header
    counts = {w[1]: int(w[2]) for w in (line.split() for line in header) if w[:1] == ["element"]}
    nv, nf = counts["vertex"], counts["face"]
    vertices = np.frombuffer(data, dtype="<f4", count=3 * nv, offset=end).reshape(nv, 3)
    rows = np.frombuffer(data, dtype=np.dtype([("n", "u1"), ("i", "<i4", 3)]), count=nf, offset=end + 12 * nv)
    assert (rows["n"] == 3).all() and end + 12 * nv + 13 * nf == len(data)
    return vertices, rows["i"]


def assert_closed_and_consistent(faces):
    # Every undirected edge used by exactly two faces, once each way round.
    directed = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    assert len(np.unique(directed, axis=0)) == len(directed), "an edge runs the same way in two faces"
    undirected, uses = np.unique(np.sort(directed, axis=1), axis=0, return_counts=True)
    assert (uses == 2).all(), f"{(uses != 2).sum()} edges not used twice"


def test_a_quarter_of_the_faces_closed_and_consistently_wound():
    v0, f0 = vyncufracls.mesh(**GRID)
    v, f = vyncufracls.mesh(**GRID, simplify=0.25)
    assert abs(len(f) / len(f0) - 0.25) <= 0.05 * 0.25
    assert len(v) < len(v0)
    assert f.min() >= 0 and f.max() < len(v)
    assert_closed_and_consistent(f)


@pytest.mark.skipif(not TOOL, reason="VYN_TOOL names the tool to compare with")
@pytest.mark.parametrize("args,kwargs", [
    (["--simplify", "0.25"], dict(simplify=0.25)),
    (["--simplify-error", "0.002"], dict(simplify_error=0.002)),
    (["--simplify", "0.5", "--simplify-error", "0.001"], dict(simplify=0.5, simplify_error=0.001)),
], ids=["ratio", "error", "ratio_and_error"])
def test_the_same_mesh_as_the_tools_ply(tmp_path, args, kwargs):
    inp = tmp_path / "grid.inp"
    inp.write_text(textwrap.dedent("""\
        Nx = 48
        Ny = 48
        Nz = 48
        """))
    out = tmp_path / "out.ply"
    subprocess.run([TOOL, str(inp), str(out), "--quiet", "--refine", "0", "--threads", "4"] + args, check=True,
                   capture_output=True)
    pv, pf = read_ply(out)
    v, f = vyncufracls.mesh(**GRID, **kwargs)
    assert np.array_equal(pv, v)
    assert np.array_equal(pf, f)


def test_a_ratio_of_one_is_the_unsimplified_mesh():
    v0, f0 = vyncufracls.mesh(n=(16,) * 3)
    v, f = vyncufracls.mesh(n=(16,) * 3, simplify=1.0)
    assert np.array_equal(v0, v) and np.array_equal(f0, f)


@pytest.mark.parametrize("kwargs,text", [
    (dict(simplify=0), "simplify takes a fraction of the triangles above 0 and up to 1, not 0"),
    (dict(simplify=-0.5), "above 0 and up to 1"),
    (dict(simplify=1.5), "above 0 and up to 1"),
    (dict(simplify=float("nan")), "above 0 and up to 1"),
    (dict(simplify=float("inf")), "above 0 and up to 1"),
    (dict(simplify_error=-0.01), "simplify_error takes a fraction of the box's largest side from 0 to 1"),
    (dict(simplify_error=2.0), "from 0 to 1"),
    (dict(simplify_error=float("nan")), "from 0 to 1"),
], ids=["ratio_zero", "ratio_negative", "ratio_above_one", "ratio_nan", "ratio_inf", "error_negative",
        "error_above_one", "error_nan"])
def test_a_bad_value_is_refused(kwargs, text):
    with pytest.raises(ValueError, match=text.replace("(", r"\(")):
        vyncufracls.mesh(n=(8,) * 3, **kwargs)


def test_only_mesh_takes_the_simplify_keywords():
    with pytest.raises(TypeError):
        vyncufracls.soup(n=(8,) * 3, simplify=0.5)


def test_the_simplifiers_lines_come_only_through_verbose(capsys):
    v, f = vyncufracls.mesh(n=(24,) * 3, simplify=0.5, verbose=True)
    out = capsys.readouterr().out
    assert "mesh: simplified " in out and f" triangles to {len(f)}" in out
    assert "mesh: simplification error at most " in out
    # Without verbose nothing reaches the process's fds 1 and 2.
    p = subprocess.run([sys.executable, "-c", "import vyncufracls; vyncufracls.mesh(n=(24,) * 3, simplify=0.5)"],
                       capture_output=True, text=True, timeout=120)
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
