"""tyr.frames and tyr.devices: camera frames as NumPy arrays, no display."""
import subprocess

import numpy as np
import pytest

import tyr


def test_the_test_pattern_is_listed():
    kinds = {d.kind for d in tyr.devices()}
    assert tyr.DeviceKind.TEST_PATTERN in kinds
    indices = [d.index for d in tyr.devices()]
    assert indices == sorted(indices) and all(0 <= i <= 9 for i in indices)


def test_frames_of_the_test_pattern_come_as_top_down_arrays():
    frames = list(tyr.frames("testpattern", count=4))
    assert len(frames) == 4
    for f in frames:
        assert f.dtype == np.uint8 and f.ndim in (2, 3) and f.shape[0] > 0 and f.shape[1] > 0
        assert f.ndim == 2 or f.shape[2] == 3
    # Each is a frame of its own (the pattern's noise moves), not one buffer shown again.
    assert len({f.tobytes() for f in frames}) == 4
    assert not any(np.shares_memory(a, b) for a, b in zip(frames, frames[1:]))


def test_count_zero_gives_nothing_and_a_stream_can_be_closed_early():
    assert list(tyr.frames("testpattern", count=0)) == []
    with tyr.frames("testpattern") as stream:
        first = next(stream)
    assert first.size > 0


@pytest.mark.parametrize("source", [-1, 10, ""])
def test_sources_that_name_nothing_are_refused(source):
    with pytest.raises(ValueError):
        tyr.frames(source)


@pytest.mark.parametrize("source, reason", [("no-such-source", "no such file"), ("/dev/null", "/dev/null")])
def test_sources_that_do_not_open_say_why(source, reason):
    with pytest.raises(tyr.Error, match=reason):
        tyr.frames(source)


def test_frames_of_a_video_file_end_with_the_file(tmp_path):
    movie = tmp_path / "movie.avi"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=50", "-frames:v", "5",
                    "-c:v", "ffv1", str(movie)], check=True)
    frames = list(tyr.frames(str(movie), timeout=10))
    assert 1 <= len(frames) <= 5
    assert all(f.shape == (48, 64, 3) for f in frames)
