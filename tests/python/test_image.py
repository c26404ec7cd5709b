"""tyr.Image from Python: arrays in and out, the operations, files and errors."""
import numpy as np
import pytest

import tyr


def textured(height, width, seed=1):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, size=(height, width), dtype=np.uint8)


@pytest.mark.parametrize("shape", [(1, 1), (3, 5), (120, 160), (7, 13, 3), (2, 1, 3)])
def test_arrays_go_in_and_come_back_unchanged(shape):
    # Odd widths need row padding inside the image; none of it shows outside.
    a = np.random.default_rng(7).integers(0, 256, size=shape, dtype=np.uint8)
    img = tyr.Image.from_array(a)
    assert img.shape == shape[:2]
    assert img.bits_per_pixel == (8 if len(shape) == 2 else 24)
    assert np.array_equal(img.to_array(), a)
    twin = img.copy()
    img.clear()
    assert np.array_equal(twin.to_array(), a) and not img.has_data


def test_rows_are_top_down_and_coordinates_count_from_the_bottom():
    a = textured(4, 6)
    img = tyr.Image.from_array(a)
    assert img[1, 1] == a[-1, 0]  # first pixel of the bottom row
    assert img[6, 4] == a[0, 5]  # last pixel of the top row
    img[2, 1] = 300  # an 8-bit pixel keeps the low byte
    assert img.to_array()[-1, 1] == 300 % 256


def test_grey_table_unless_one_is_given():
    img = tyr.Image.from_array(textured(2, 2))
    grey = np.stack([np.arange(256)] * 3 + [np.zeros(256, int)], axis=1).astype(np.uint8)
    assert np.array_equal(img.palette, grey)
    table = np.zeros((256, 4), np.uint8)
    table[:, 2] = 255
    assert np.array_equal(tyr.Image.from_array(textured(2, 2), palette=table).palette, table)
    assert tyr.Image.from_array(np.zeros((2, 2, 3), np.uint8)).palette is None


@pytest.mark.parametrize(
    "bad", [np.zeros((0, 3), np.uint8), np.zeros((2, 2, 4), np.uint8), np.zeros((2,), np.uint8)]
)
def test_arrays_of_no_image_shape_are_refused(bad):
    with pytest.raises(ValueError):
        tyr.Image.from_array(bad)


def test_histogram_threshold_and_segmentation_match_numpy():
    a = textured(48, 64)
    img = tyr.Image.from_array(a)
    assert img.histogram().dtype == np.int32
    assert np.array_equal(img.histogram(), np.bincount(a.ravel(), minlength=256))
    img.threshold_value, img.max_color = 100, 200
    img.threshold()  # a pixel at the threshold counts as above it
    assert np.array_equal(img.to_array(), np.where(a >= 100, 200, 0).astype(np.uint8))
    band = tyr.Image.from_array(a)
    band.segment(50, 150, threshold=True)  # inclusive at both ends
    assert np.array_equal(band.to_array(), np.where((a >= 50) & (a <= 150), 255, 0).astype(np.uint8))


def test_failures_raise_the_library_message():
    colour = tyr.Image.from_array(np.zeros((4, 4, 3), np.uint8))
    with pytest.raises(tyr.Error) as failure:
        colour.histogram()
    assert str(failure.value) == colour.last_error != ""
    with pytest.raises(tyr.Error):
        tyr.Image.open("/nonexistent/folder/picture.bmp")
    with pytest.raises(tyr.Error):
        tyr.Image().to_array()


def test_bitmap_files_round_trip_and_peers_read_them(tmp_path):
    a = np.random.default_rng(3).integers(0, 256, size=(9, 11, 3), dtype=np.uint8)
    path = str(tmp_path / "colour.bmp")
    tyr.Image.from_array(a).save(path)
    assert np.array_equal(tyr.Image.open(path).to_array(), a)
    Image = pytest.importorskip("PIL.Image")
    with Image.open(path) as peer:  # Pillow gives red, green, blue
        assert np.array_equal(np.asarray(peer.convert("RGB"))[..., ::-1], a)


def test_profiles_and_their_positions():
    a = textured(20, 30)
    img = tyr.Image.from_array(a)
    line = img.profile(tyr.RegionType.LINE, 1, 1, 11, 1)
    assert line.dtype == np.int32 and len(line) == 10  # the end point is not sampled
    assert np.array_equal(line, a[-1, 0:10])
    assert img.position(tyr.RegionType.LINE, 3, 1, 1, 11, 1) == (4, 1)
    assert len(img.profile(tyr.RegionType.CIRCLE, 5, 5, 15, 15)) == 360
    assert img.profile(tyr.RegionType.POINT, 2, 3, 2, 3) == a[-3, 1]
    with pytest.raises(ValueError):
        img.profile(tyr.RegionType.BOX, 1, 1, 5, 5)


def test_find_compare_and_subset():
    a = textured(40, 50, seed=5)
    img = tyr.Image.from_array(a)
    piece = img.subset(21, 11, 28, 18)  # x 21..28, y 11..18 from the bottom
    assert np.array_equal(piece.to_array(), a[40 - 18 : 40 - 10, 20:28])
    x, y, mse = img.find(piece)
    assert (x, y, mse) == (21, 11, 0)
    assert img.compare(img) == 0.0


def test_convolution_and_colour_reduction():
    a = textured(16, 16)
    img = tyr.Image.from_array(a)
    img.convolution(tyr.Mask.CUSTOM, custom=[[0, 0, 0], [0, 1, 0], [0, 0, 0]])
    assert np.array_equal(img.to_array()[1:-1, 1:-1], a[1:-1, 1:-1])
    with pytest.raises(ValueError):
        img.convolution(tyr.Mask.CUSTOM, custom=[[1, 2], [3, 4]])

    bgr = np.zeros((2, 3, 3), np.uint8)
    bgr[..., 2] = 255  # pure red
    colour = tyr.Image.from_array(bgr)
    colour.to_8_bits(tyr.Plane.RED)
    assert colour.bits_per_pixel == 8
    assert np.all(colour.to_array() == 255)


@pytest.mark.parametrize("shape", [(1, 1), (5, 7), (6, 13, 3)])
def test_a_view_shows_the_image_own_pixels_top_down_without_a_copy(shape):
    a = np.random.default_rng(11).integers(0, 256, size=shape, dtype=np.uint8)
    img = tyr.Image.from_array(a)
    v = img.view()
    assert np.array_equal(v, a) and v.shape == shape
    assert v.strides[0] < 0 and not v.flags.writeable
    with pytest.raises(ValueError):
        v[0, 0] = 1
    # In-place operations show through the view: it is the image's own bytes.
    img[1, shape[0]] = 7 if len(shape) == 2 else img[1, shape[0]]
    if len(shape) == 2:
        assert v[0, 0] == 7
    assert np.shares_memory(v, img.view())
    # The view keeps the image alive.
    del img
    import gc

    gc.collect()
    assert v.sum() >= 0 and v.shape == shape


@pytest.mark.parametrize(
    "replace",
    [
        lambda img, path: img.clear(),
        lambda img, path: img.load(path),
        lambda img, path: img.to_8_bits(),
    ],
    ids=["clear", "load", "to_8_bits"],
)
def test_operations_that_replace_the_pixels_wait_for_the_views_to_go(replace, tmp_path):
    a = np.random.default_rng(12).integers(0, 256, size=(4, 5, 3), dtype=np.uint8)
    path = str(tmp_path / "other.bmp")
    tyr.Image.from_array(a[::-1].copy()).save(path)
    img = tyr.Image.from_array(a)
    v = img.view()
    with pytest.raises(BufferError):
        replace(img, path)
    assert np.array_equal(v, a) and img.bits_per_pixel == 24  # nothing changed
    w = img.view()
    del v
    with pytest.raises(BufferError):  # one view is still out
        replace(img, path)
    del w
    replace(img, path)  # no view left: the operation goes ahead


def test_in_place_operations_are_seen_through_a_view():
    a = textured(9, 12)
    img = tyr.Image.from_array(a)
    v = img.view()
    img.threshold()
    assert np.array_equal(v, np.where(a >= 127, 255, 0).astype(np.uint8))
    with pytest.raises(tyr.Error):
        tyr.Image().view()
