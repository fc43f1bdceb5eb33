"""The power-8 bulb's zero level set as numpy arrays.

mesh()   the welded, crack-free mesh of the indexed formats: (vertices, faces);
         with color= or normals=True a Mesh(vertices, faces, colors, normals)
soup()   the triangles of the ASCII STL file, in its order: (T, 3, 3)
area()   the area pass's value, the same bits as the tool's
scan()   the area scan's rows and its fitted dimension
read_parameters(path)  a parameter file's record as a dict
"""
from ._core import Mesh, __version__, area, mesh, read_parameters, scan, soup  # noqa: F401

__all__ = ["Mesh", "__version__", "area", "mesh", "read_parameters", "scan", "soup"]
