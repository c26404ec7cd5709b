"""The recording example: the cluster's result equals the serial one, frame for frame."""
import importlib.util
import pathlib

import pytest

distributed = pytest.importorskip("distributed")

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python" / "needle_angles.py"


def load_example():
    found = importlib.util.spec_from_file_location("needle_angles", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_chunks_on_a_local_cluster_give_the_serial_result(tmp_path):
    example = load_example()
    path = example.record(str(tmp_path / "dial.npy"), 30)
    serial = example.angles(path, 0, 30)
    assert len(serial) == 30 and all(0 <= a < 360 for a in serial)
    # Uneven chunks, so the last one is short and order matters.
    assert example.chunks(30, 7)[-1] == (28, 30)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        assert example.parallel_angles(client, path, 30, 7) == serial
