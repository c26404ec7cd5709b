#!/usr/bin/env python3
"""The dial needle's angle in every frame of a recording, serially or split
into chunks over a Dask cluster, with the same result frame for frame.

    python3 examples/python/needle_angles.py                        # record 600 frames, compare both runs
    python3 examples/python/needle_angles.py --frames 3000 --workers 4
    python3 examples/python/needle_angles.py --scheduler tcp://host:8786 --recording /shared/dial.npy

The recording is a NumPy file of test-pattern frames (made by --record, or
anything shaped (frames, height, width, 3) of blue, green, red bytes with the
dial where the test pattern draws it). Each task opens the file itself and
reads only its own frames, so workers on other machines need the file at the
same path, and nothing but the frame numbers travels to them.
"""
import argparse
import os
import time

import numpy as np

import tyr

# Where the test pattern draws its dial, as fractions of the frame.
DIAL_CENTRE_X, DIAL_CENTRE_Y, DIAL_RADIUS = 5 / 16, 9 / 16, 3 / 8


def record(path, count, slot="testpattern"):
    """Records `count` frames of a camera into the NumPy file `path`."""
    stream = tyr.frames(slot, count=count)
    first = next(stream)
    out = np.lib.format.open_memmap(path, mode="w+", dtype=np.uint8, shape=(count,) + first.shape)
    out[0] = first
    for i, frame in enumerate(stream, start=1):
        out[i] = frame
    out.flush()
    return path


def needle_angle(frame):
    """Degrees clockwise from twelve o'clock of the brightest point on a ring
    around the dial's centre: the frame reduced to grey by luminance, then a
    circle profile (360 samples, one per degree, counter-clockwise from below
    the centre)."""
    height, width = frame.shape[:2]
    cx = round(width * DIAL_CENTRE_X) + 1  # image X counts from 1
    cy = height - round(height * DIAL_CENTRE_Y)  # image Y counts from the bottom row
    r = round(height * DIAL_RADIUS * 0.6)
    image = tyr.Image.from_array(frame)
    if image.bits_per_pixel == 24:
        image.to_8_bits(tyr.Plane.LUMINANCE)
    profile = image.profile(tyr.RegionType.CIRCLE, cx - r, cy - r, cx + r, cy + r)
    return (180 - int(np.argmax(profile))) % 360


def angles(path, start, stop):
    """The needle's angle in frames start..stop-1 of the recording."""
    frames = np.load(path, mmap_mode="r")
    return [needle_angle(np.asarray(frames[i])) for i in range(start, stop)]


def chunks(count, size):
    return [(start, min(start + size, count)) for start in range(0, count, size)]


def parallel_angles(client, path, count, chunk_size):
    """The angles of every frame, each chunk a task on the cluster, in frame order."""
    futures = [client.submit(angles, path, start, stop, pure=False) for start, stop in chunks(count, chunk_size)]
    result = []
    for part in client.gather(futures):
        result.extend(part)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--recording", default="dial.npy", help="the NumPy file of frames (made when missing)")
    parser.add_argument("--frames", type=int, default=600, help="frames to record when the file is made")
    parser.add_argument("--chunk", type=int, default=50, help="frames per task")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local workers")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler instead of a local cluster")
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    if not os.path.exists(args.recording):
        record(args.recording, args.frames)
    count = len(np.load(args.recording, mmap_mode="r"))

    t0 = time.perf_counter()
    serial = angles(args.recording, 0, count)
    serial_s = time.perf_counter() - t0

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True))
    with client:
        client.submit(angles, args.recording, 0, 1).result()  # workers import tyr before timing starts
        t0 = time.perf_counter()
        parallel = parallel_angles(client, args.recording, count, args.chunk)
        parallel_s = time.perf_counter() - t0

    same = parallel == serial
    print(f"{count} frames: serial {serial_s:.2f} s, {args.workers} "
          f"workers {parallel_s:.2f} s, speed-up {serial_s / parallel_s:.2f}; results equal: {same}")
    return 0 if same else 1


if __name__ == "__main__":
    raise SystemExit(main())
