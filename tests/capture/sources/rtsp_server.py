#!/usr/bin/env python3
"""A small RTSP server for the stream source tests, on GStreamer's RTSP server.

Serves ffmpeg-free test video (GStreamer's videotestsrc, H.264 or MJPEG) at
rtsp://127.0.0.1:PORT/test, listening on 127.0.0.1 only. Prints the port on
standard output once it listens, and stops by itself after LIFETIME seconds.

Usage: rtsp_server.py [--port PORT] [--lifetime SECONDS] [--codec h264|mjpeg]
"""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=30.0)
    parser.add_argument("--codec", choices=["h264", "mjpeg"], default="h264")
    parser.add_argument("--size", default="160x120")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))

    Gst.init(None)
    caps = f"video/x-raw,width={width},height={height},framerate=15/1"
    if args.codec == "h264":
        encode = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay name=pay0 pt=96"
    else:
        encode = "jpegenc quality=85 ! rtpjpegpay name=pay0 pt=26"
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( videotestsrc is-live=true pattern=smpte ! {caps} ! videoconvert ! {encode} )")
    factory.set_shared(True)

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    server.get_mount_points().add_factory("/test", factory)
    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr)
        return 1
    print(server.get_bound_port(), flush=True)

    loop = GLib.MainLoop()
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
