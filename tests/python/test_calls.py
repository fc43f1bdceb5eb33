"""How a call ends and what it leaves alone: each failure as its Python
exception, checked before any work; Ctrl-C heard at once by every function;
the process's standard output and error never taken over, so that print in
a progress callable and concurrent calls keep them."""
import errno
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import vyncufracls

TOOL = os.environ.get("VYN_TOOL")


def child(body):
    """A Python process running body, its standard streams piped."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(body)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- exceptions

@pytest.mark.parametrize(
    "call,kwargs,exception,text",
    [
        ("soup", dict(n=(-1, 4, 4)), ValueError, "must not be negative"),
        ("mesh", dict(n=(4, -2, 4)), ValueError, "must not be negative"),
        ("area", dict(n=(200000, 200000, 200000)), ValueError, "needs more than"),
        # Once grew to tens of GB before the kernel killed it: now refused
        # by the tool's grid check before any work.
        ("mesh", dict(n=(2**31 - 1,) * 3), ValueError, "needs more than"),
        ("mesh", dict(refine=25), ValueError, "refine"),
        ("mesh", dict(boundary="ajar"), ValueError, "boundary"),
        ("soup", dict(backend="tpu"), ValueError, "backend"),
        ("area", dict(threads=-1), ValueError, "threads"),
        ("scan", dict(iterations=[0], sizes=[8]), ValueError, "iteration counts"),
        ("scan", dict(iterations=[8], sizes=[4096]), ValueError, "sizes"),
        ("soup", dict(n=(2**40, 4, 4)), ValueError, "int range"),
        ("soup", dict(xyz_max=(float("inf"), 1.2, 1.2)), ValueError, "not a finite number"),
        ("mesh", dict(xyz_min=(-1.2, float("nan"), -1.2)), ValueError, "not a finite number"),
        ("scan", dict(xyz_max=(1e39, 1.2, 1.2), iterations=[8], sizes=[8]), ValueError, "not a finite number"),
        ("mesh", dict(n="many"), TypeError, "n must be"),
        ("area", dict(xyz_min=(0, 0)), TypeError, "xyz_min"),
        ("soup", dict(fractaliter=6.5), TypeError, "fractaliter"),
        ("area", dict(refine=2), TypeError, "unexpected keyword argument 'refine'"),
        ("mesh", dict(colour="red"), TypeError, "unexpected keyword argument 'colour'"),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_a_refused_call_raises_its_exception(call, kwargs, exception, text):
    with pytest.raises(exception, match=text):
        getattr(vyncufracls, call)(**kwargs)


def test_a_grid_the_memory_cannot_hold_raises_memory_error_before_the_work():
    # Under a 2 GiB address-space limit a 40000 x 40000 x 1 welded mesh (its
    # sample planes alone are tens of GB) is refused by the check, not by a
    # failed allocation half way.
    p = child("""\
        import resource, vyncufracls
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            vyncufracls.mesh(n=(40000, 40000, 1), threads=1)
            print("meshed")
        except MemoryError as e:
            print("MemoryError", e)
        """)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 0, err
    assert out.startswith("MemoryError mesh: out of memory: a grid of 40000 x 40000 x 1 cubes needs about"), out


@pytest.mark.parametrize("kind,make,code,exception",
                         [("missing", lambda d: d / "none.inp", errno.ENOENT, FileNotFoundError),
                          ("directory", lambda d: d, errno.EISDIR, IsADirectoryError)],
                         ids=lambda v: v if isinstance(v, str) else None)
def test_an_unreadable_parameter_file_raises_os_error_with_its_errno(tmp_path, kind, make, code, exception):
    path = make(tmp_path)
    with pytest.raises(exception) as e:
        vyncufracls.read_parameters(str(path))
    assert isinstance(e.value, OSError)
    assert e.value.errno == code
    assert e.value.filename == str(path)


def test_the_readers_warnings_are_python_warnings_and_its_errors_value_errors(tmp_path):
    good = tmp_path / "warn.inp"
    good.write_text("Nx = 7\nNq = 3\nthreshold = much\n")
    with pytest.warns(UserWarning) as seen:
        p = vyncufracls.read_parameters(str(good))
    texts = [str(w.message) for w in seen]
    assert any("line 2: unknown key 'Nq'" in t for t in texts), texts
    assert any("line 3:" in t and "threshold" in t for t in texts), texts
    assert p["Nx"] == 7
    bad = tmp_path / "bad.inp"
    bad.write_text("Ny = lots\n")
    with pytest.raises(ValueError, match="line 1: .*Ny"):
        vyncufracls.read_parameters(str(bad))


def test_the_reader_prints_nothing_of_its_own(tmp_path):
    inp = tmp_path / "w.inp"
    inp.write_text("Nq = 3\nNy = lots\n")
    p = child(f"""\
        import warnings, vyncufracls
        warnings.simplefilter("ignore")
        try:
            vyncufracls.read_parameters({str(inp)!r})
        except ValueError:
            print("refused", flush=True)
        """)
    out, err = p.communicate(timeout=60)
    assert (out, err) == ("refused\n", "")


def test_more_threads_than_the_machine_runs_warn_and_the_run_goes_on():
    with pytest.warns(UserWarning, match="threads asked for"):
        a = vyncufracls.area(n=(8, 8, 8), fractaliter=8, threads=100000)
    assert a == vyncufracls.area(n=(8, 8, 8), fractaliter=8, threads=1)


def test_an_inverted_box_warns_and_meshes_the_box_it_spans():
    with pytest.warns(UserWarning, match="xyz_min.y = 1.2 is above xyz_max.y = -1.2"):
        v, f = vyncufracls.mesh(xyz_min=(-1.2, 1.2, -1.2), xyz_max=(1.2, -1.2, 1.2), n=(12, 12, 12), fractaliter=8)
    w, g = vyncufracls.mesh(n=(12, 12, 12), fractaliter=8)
    assert v.tobytes() == w.tobytes() and f.tobytes() == g.tobytes()


def test_the_keyword_table_names_every_functions_keywords():
    rows = vyncufracls._core.keywords()
    names = {name for name, fns, _, _ in rows}
    assert {"xyz_min", "xyz_max", "n", "fractaliter", "threads", "progress", "refine"} <= names
    for name, fns, _, _ in rows:
        for fn in fns:
            assert name in getattr(vyncufracls, fn).__doc__


# ------------------------------------------------------------------- Ctrl-C

INTERRUPTED = [
    ("soup", "vyncufracls.soup(n=(16, 16, 16), fractaliter=10**7, threads=2)"),
    ("scan", "vyncufracls.scan(iterations=[10**7], sizes=[16], threads=2)"),
    ("area", "vyncufracls.area(n=(400, 400, 400), threads=2)"),
    ("mesh", "vyncufracls.mesh(n=(16, 16, 16), fractaliter=10**7, threads=2)"),
    ("mesh_refined", "vyncufracls.mesh(n=(48, 48, 48), fractaliter=10**6, refine=8, threads=2)"),
    ("mesh_progress", "vyncufracls.mesh(n=(200, 200, 200), threads=2, progress=lambda f: None)"),
    # The GPU pipeline on the host runtime hears it between pieces of 32
    # virtual threads, which at the default iteration count are short.
    ("soup_gpu_pipeline", "vyncufracls.soup(n=(300, 300, 300), threads=2, backend='gpu')"),
    ("area_gpu_pipeline", "vyncufracls.area(n=(400, 400, 400), threads=2, backend='gpu')"),
]


@pytest.mark.parametrize("name,call", INTERRUPTED, ids=[n for n, _ in INTERRUPTED])
def test_ctrl_c_is_heard_within_a_second_on_every_function(name, call):
    p = child(f"""\
        import sys, time, vyncufracls
        print("start", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            sys.exit(0)
        print("finished", flush=True)
        """)
    assert p.stdout.readline().strip() == "start"
    # Signalled only once the work is surely under way: half a second of
    # processor time, however slowly the machine started the process.
    deadline = time.monotonic() + 120
    while cpu_seconds(p.pid) < 0.5 and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    sent = time.monotonic()
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    words = out.split()
    assert words and words[0] == "interrupted", out + err
    assert float(words[1]) - sent < 1.0


def test_an_interrupted_call_leaves_the_module_usable():
    p = child("""\
        import os, signal, threading, vyncufracls
        threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        try:
            vyncufracls.soup(n=(16, 16, 16), fractaliter=10**7, threads=2)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print(vyncufracls.soup(n=(12, 10, 14), fractaliter=16).shape[0] > 0, flush=True)
        """)
    out, err = p.communicate(timeout=120)
    lines = out.splitlines()
    assert "interrupted" in lines and lines.index("interrupted") < lines.index("True"), out + err


# ------------------------------------------ standard output and error untouched

def test_print_in_a_progress_callable_reaches_the_terminal():
    # The child's fd 1 is our pipe: what it prints inside the callback
    # arrives here, while the call runs, through the real descriptor.
    p = child("""\
        import os, vyncufracls
        before = os.fstat(1).st_ino, os.fstat(2).st_ino
        def report(fraction):
            assert (os.fstat(1).st_ino, os.fstat(2).st_ino) == before
            print("progress", fraction, flush=True)
        vyncufracls.mesh(n=(40, 40, 40), fractaliter=8, progress=report)
        vyncufracls.soup(n=(40, 40, 40), fractaliter=8, progress=report)
        print("done", flush=True)
        """)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 0, err
    lines = out.splitlines()
    assert "done" in lines
    fractions = [float(line.split()[1]) for line in lines if line.startswith("progress")]
    assert len(fractions) >= 2 and fractions.count(1.0) == 2


def test_the_library_prints_nothing_on_the_processs_streams():
    # Every function, a refused call and a warning among them: what the
    # layers say reaches the call (warnings, exceptions, verbose), never fds
    # 1 and 2 directly.
    p = child("""\
        import warnings, vyncufracls
        warnings.simplefilter("ignore")
        vyncufracls.mesh(n=(16, 16, 16), fractaliter=8)
        vyncufracls.soup(n=(16, 16, 16), fractaliter=8, threads=100000)
        vyncufracls.area(n=(16, 16, 16), fractaliter=8)
        vyncufracls.scan(iterations=[8], sizes=[8, 16])
        try:
            vyncufracls.soup(n=(-1, 4, 4))
        except ValueError:
            pass
        """)
    out, err = p.communicate(timeout=120)
    assert (p.returncode, out, err) == (0, "", "")


def test_verbose_prints_the_layers_counts_on_sys_stdout(capsys):
    v, f = vyncufracls.mesh(n=(16, 16, 16), fractaliter=8, verbose=True)
    tri = vyncufracls.soup(n=(16, 16, 16), fractaliter=8, verbose=True)
    out = capsys.readouterr().out
    assert f"{len(v)} vertices, {len(f)} faces" in out
    assert f"triangle count = {len(tri)}" in out


def test_four_threads_meshing_at_once_keep_the_processs_output():
    # A per-call capture of fds 1 and 2 once left them on deleted files when
    # calls overlapped; now each call leaves them alone.
    p = child("""\
        import os, sys, threading, numpy as np, vyncufracls
        ids = lambda: [(os.fstat(fd).st_dev, os.fstat(fd).st_ino) for fd in (1, 2)]
        before = ids()
        results, errors = {}, []
        def work(k):
            try:
                for r in range(3):
                    v, f = vyncufracls.mesh(n=(28, 24, 20), fractaliter=16, threads=2)
                    results[(k, r)] = (v.tobytes(), f.tobytes())
                    for stream in (sys.stdout, sys.stderr):
                        stream.write(f"thread {k} round {r}\\n")
                        stream.flush()
            except Exception as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads: t.start()
        for t in threads: t.join()
        assert not errors, errors
        assert ids() == before
        assert len(set(results.values())) == 1 and len(results) == 12
        print("same", flush=True)
        """)
    out, err = p.communicate(timeout=300)
    assert p.returncode == 0, err
    lines = out.splitlines()
    assert "same" in lines
    rounds = sorted(line for line in lines if line.startswith("thread"))
    assert rounds == sorted(f"thread {k} round {r}" for k in range(4) for r in range(3))
    assert sorted(line for line in err.splitlines() if line.startswith("thread")) == rounds


# ------------------------------------------------------------------ version

def test_the_package_version_is_the_tools():
    from importlib.metadata import version

    assert vyncufracls.__version__ == version("vyncufracls")
    if TOOL:
        shown = subprocess.run([TOOL, "--version"], capture_output=True, text=True).stderr
        assert f"vyncufracls {vyncufracls.__version__}\n" in shown
