"""The Python module against the tool: the same triangles, the same area
bits, the reader's messages as exceptions, and runs that can be stopped."""
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np
import pytest

import vyncufracls

TOOL = os.environ.get("VYN_TOOL")
SMALL = dict(n=(12, 10, 14), fractaliter=16)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def stl_vertex_lines(path):
    with open(path) as f:
        return [line.split()[1:] for line in f if line.lstrip().startswith("vertex")]


@pytest.fixture
def tmp(tmp_path):
    return tmp_path


@pytest.mark.skipif(not TOOL, reason="VYN_TOOL names the tool to compare with")
@pytest.mark.parametrize(
    "n,box",
    [((12, 10, 14), 1.2), ((20, 20, 20), 1.2), ((9, 17, 5), 0.7)],
)
def test_soup_is_the_ascii_stl(tmp, n, box):
    inp = write(tmp / "grid.inp", textwrap.dedent(f"""\
        xyz_min = -{box} -{box} -{box}
        xyz_max = {box} {box} {box}
        Nx = {n[0]}
        Ny = {n[1]}
        Nz = {n[2]}
        fractaliter = 16
        """))
    out = tmp / "grid.stl"
    subprocess.run([TOOL, str(inp), str(out)], check=True, capture_output=True)
    tri = vyncufracls.soup(xyz_min=(-box,) * 3, xyz_max=(box,) * 3, n=n, fractaliter=16)
    assert tri.dtype == np.float32 and tri.ndim == 3 and tri.shape[1:] == (3, 3)
    lines = stl_vertex_lines(out)
    assert len(lines) == 3 * tri.shape[0] > 0
    printed = [["%1.6g" % float(c) for c in v] for v in tri.reshape(-1, 3)]
    assert printed == lines


def test_soup_is_the_same_on_every_run_and_thread_count():
    a = vyncufracls.soup(**SMALL, threads=1)
    b = vyncufracls.soup(**SMALL, threads=3)
    assert a.tobytes() == b.tobytes()


def test_soup_of_a_box_without_surface_is_empty():
    tri = vyncufracls.soup(xyz_min=(2, 2, 2), xyz_max=(3, 3, 3), n=(4, 4, 4))
    assert tri.shape == (0, 3, 3)


def test_area_is_the_sum_of_the_soups_triangle_areas():
    tri = vyncufracls.soup(**SMALL).astype(np.float64)
    cross = np.cross(tri[:, 1] - tri[:, 0], tri[:, 2] - tri[:, 0])
    expected = 0.5 * np.linalg.norm(cross, axis=1).sum()
    a = vyncufracls.area(**SMALL)
    assert isinstance(a, float)
    assert a == pytest.approx(expected, rel=1e-4)
    assert vyncufracls.area(**SMALL) == a  # the same bits every time


@pytest.mark.parametrize("call", [vyncufracls.soup, vyncufracls.area])
def test_a_refused_grid_raises_value_error_with_the_tools_line(call):
    with pytest.raises(ValueError, match="must not be negative"):
        call(n=(-1, 4, 4))
    with pytest.raises(ValueError, match="needs more than"):
        call(n=(200000, 200000, 200000))


def test_a_bad_backend_raises():
    with pytest.raises(ValueError, match="backend"):
        vyncufracls.soup(backend="tpu")


def test_progress_hears_fractions_up_to_one():
    seen = []
    vyncufracls.soup(n=(40, 40, 40), fractaliter=8, progress=seen.append)
    assert seen and seen[-1] == 1.0
    assert all(0.0 <= f <= 1.0 for f in seen)
    assert seen == sorted(seen)


def test_an_exception_in_progress_stops_the_run():
    def stop(fraction):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        vyncufracls.soup(n=(40, 40, 40), fractaliter=8, progress=stop)


def test_read_parameters_gives_the_record(tmp):
    inp = write(tmp / "p.inp", "Nx = 7\nxyz_min = -1 -2\nisjulia = no\nthreshold = 3.5\n")
    p = vyncufracls.read_parameters(str(inp))
    assert p["Nx"] == 7 and p["Ny"] == 32
    assert p["xyz_min"] == (-1.0, -2.0, 0.0)
    assert p["isjulia"] is True  # any text but a zero number is true
    assert p["threshold"] == 3.5


def test_read_parameters_of_a_missing_file_raises_os_error(tmp):
    with pytest.raises(OSError, match="could not open"):
        vyncufracls.read_parameters(str(tmp / "missing.inp"))


def test_ctrl_c_stops_a_long_run_within_a_second():
    script = textwrap.dedent("""\
        import sys, time, vyncufracls
        print("start", flush=True)
        try:
            vyncufracls.soup(n=(400, 400, 400), threads=2)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            sys.exit(0)
        print("finished", flush=True)
        """)
    p = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "start"
    time.sleep(1.0)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=60)
    words = out.split()
    assert words and words[0] == "interrupted", out
    assert float(words[1]) - sent < 1.0


@pytest.mark.skipif(not TOOL, reason="VYN_TOOL names the tool to compare with")
def test_scan_areas_are_the_tools_bits_and_the_fit_is_its_fit(tmp):
    import json

    prefix = tmp / "s"
    subprocess.run([TOOL, "--scan", str(prefix), "--scan-iterations", "4,8", "--scan-sizes", "8,16,32"],
                   check=True, capture_output=True)
    with open(f"{prefix}.json") as f:
        tool = json.load(f)
    result = vyncufracls.scan(iterations=[4, 8], sizes=[8, 16, 32])
    assert [(r["iterations"], r["n"]) for r in result["runs"]] == [(4, 8), (4, 16), (4, 32), (8, 8), (8, 16), (8, 32)]
    tool_runs = tool["runs"]
    assert [np.float32(r["area"]) for r in result["runs"]] == [np.float32(r["area"]) for r in tool_runs]
    for r in result["runs"]:
        assert np.float32(r["area"]) == np.float32(vyncufracls.area(n=(r["n"],) * 3, fractaliter=r["iterations"]))
    assert set(result["fit"]) == {4, 8}
    assert all(1.5 < f["D"] < 3.5 for f in result["fit"].values())


def test_scan_refuses_bad_lists():
    with pytest.raises(ValueError):
        vyncufracls.scan(iterations=[0], sizes=[8])
    with pytest.raises(ValueError):
        vyncufracls.scan(iterations=[8], sizes=[4096])


@pytest.mark.parametrize(
    "kwargs",
    [dict(), dict(n=(17, 23, 12), fractaliter=2), dict(n=(24, 24, 24), refine=4),
     dict(xyz_min=(-0.9, -1.2, -1.2), xyz_max=(1.2, 0.8, 1.2), n=(20, 18, 22))],
)
def test_mesh_is_a_watertight_outward_trimesh(kwargs):
    trimesh = pytest.importorskip("trimesh")
    v, f = vyncufracls.mesh(**kwargs)
    assert v.dtype == np.float32 and v.ndim == 2 and v.shape[1] == 3
    assert f.dtype == np.int32 and f.ndim == 2 and f.shape[1] == 3
    assert f.min() >= 0 and f.max() < len(v)
    m = trimesh.Trimesh(v, f, process=False)
    assert m.is_watertight and m.is_winding_consistent
    assert m.volume > 0


def test_mesh_refine_is_checked():
    with pytest.raises(ValueError, match="refine"):
        vyncufracls.mesh(refine=25)


def test_mesh_arrays_own_their_memory_after_the_call():
    v, f = vyncufracls.mesh(n=(12, 12, 12), fractaliter=8)
    del f
    assert np.isfinite(v).all()


def test_ctrl_c_stops_a_long_mesh():
    script = textwrap.dedent("""\
        import sys, vyncufracls
        print("start", flush=True)
        try:
            vyncufracls.mesh(n=(400, 400, 400), threads=2)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(0)
        print("finished", flush=True)
        """)
    p = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "start"
    time.sleep(1.0)
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=30)
    assert out.strip() == "interrupted"


def test_power_eight_is_the_default_field():
    a = vyncufracls.soup(**SMALL)
    b = vyncufracls.soup(power=8.0, field="escape", **SMALL)
    assert a.tobytes() == b.tobytes()
    assert vyncufracls.area(**SMALL) == vyncufracls.area(power=8, **SMALL)


@pytest.mark.skipif(not TOOL, reason="VYN_TOOL names the tool to compare with")
@pytest.mark.parametrize("args,kwargs", [
    (["--power", "3"], dict(power=3.0)),
    (["--julia", "0.35,-0.2,0.45"], dict(julia=(0.35, -0.2, 0.45))),
    (["--power", "5.5", "--field", "distance", "--de-epsilon", "0.02"],
     dict(power=5.5, field="distance", de_epsilon=0.02)),
])
def test_the_family_is_the_tools(tmp, args, kwargs):
    inp = write(tmp / "grid.inp", "Nx = 12\nNy = 10\nNz = 14\nfractaliter = 16\n")
    out = tmp / "out.stl"
    subprocess.run([TOOL, str(inp), str(out), "--quiet"] + args, check=True, capture_output=True)
    tri = vyncufracls.soup(**SMALL, **kwargs)
    lines = stl_vertex_lines(out)
    assert len(lines) == 3 * tri.shape[0] > 0
    assert [["%1.6g" % float(c) for c in v] for v in tri.reshape(-1, 3)] == lines


@pytest.mark.parametrize("kwargs", [dict(power=3.0), dict(julia=(0.35, -0.2, 0.45)),
                                    dict(power=5.5, field="distance")])
def test_family_meshes_are_watertight(kwargs):
    trimesh = pytest.importorskip("trimesh")
    v, f = vyncufracls.mesh(n=(24, 24, 24), xyz_min=(-1.5, -1.5, -1.5), xyz_max=(1.5, 1.5, 1.5), **kwargs)
    m = trimesh.Trimesh(v, f, process=False)
    assert len(f) > 0 and m.is_watertight and m.is_winding_consistent and m.volume > 0


@pytest.mark.parametrize("kwargs,what,error", [
    (dict(power=0.0), "power", ValueError), (dict(power=float("inf")), "power", ValueError),
    (dict(power=float("nan")), "power", ValueError), (dict(power="8"), "power", TypeError),
    (dict(julia=(1.0, 2.0)), "julia", TypeError), (dict(julia=(0, 0, float("nan"))), "julia", ValueError),
    (dict(field="both"), "field", ValueError), (dict(field="distance", de_epsilon=0.0), "de_epsilon", ValueError),
])
def test_a_bad_field_is_refused(kwargs, what, error):
    for call in (vyncufracls.soup, vyncufracls.mesh, vyncufracls.area):
        with pytest.raises(error, match=what):
            call(n=(4, 4, 4), **kwargs)
