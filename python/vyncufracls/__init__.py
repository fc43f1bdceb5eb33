"""The power-8 bulb's zero level set as numpy arrays.

mesh()   the welded, crack-free mesh of the indexed formats: (vertices, faces)
soup()   the triangles of the ASCII STL file, in its order: (T, 3, 3)
area()   the area pass's value, the same bits as the tool's
scan()   the area scan's rows and its fitted dimension
read_parameters(path)  a parameter file's record as a dict
"""
from ._core import __version__, area, mesh, read_parameters, scan, soup  # noqa: F401

__all__ = ["__version__", "area", "mesh", "read_parameters", "scan", "soup"]
