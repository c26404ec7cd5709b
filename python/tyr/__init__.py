"""tyr for Python: images as NumPy arrays, analysed by the tyr imaging library.

    import numpy as np, tyr
    img = tyr.Image.from_array(np.zeros((120, 160), np.uint8))
    counts = img.histogram()
    for frame in tyr.frames("testpattern", count=10):   # NumPy arrays, no display needed
        ...

Coordinates count from 1, X from the left and Y from the bottom row; arrays
are NumPy's layout, rows from the top. A failed operation raises tyr.Error
with the library's own message.
"""
from ._tyr import Device, DeviceKind, Error, Frames, Image, Mask, Plane, RegionType, devices, frames

__all__ = ["Device", "DeviceKind", "Error", "Frames", "Image", "Mask", "Plane", "RegionType", "devices", "frames"]
