// Frames for Python: a camera of the widget-free capture core, driven by a Qt
// event loop of its own on the calling thread while Python waits for the next
// frame (with the interpreter lock let go), each frame handed over as a NumPy
// array, rows top-down.
#include "FrameBindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tyr/Camera.h>
#include <tyr/DeviceList.h>
#include <tyr/Frame.h>

#include "ImageBindings.h"

namespace py = pybind11;
using namespace tyrCamControls;

namespace tyrpy {

namespace {

// The capture core raises its events from a Qt event loop; a Python program
// has none unless it made one.
void ensureCoreApplication() {
    // Reuses a QCoreApplication the Python program already made; otherwise builds one
    // function-local static instance on the first call, which lives until the process exits. argc
    // and argv are static too, because QCoreApplication keeps references to them for its whole
    // life.
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "python-tyr";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The name a camera is opened by: a slot number becomes its text.
std::string sourceName(const std::variant<int, std::string>& source) {
    // A slot number must be 0 to 9 and becomes its decimal text, so 3 opens "3" and 12 raises
    // ValueError. A name is passed on as it stands, but an empty one is refused.
    if (const int* slot = std::get_if<int>(&source)) {
        if (*slot < 0 || *slot > 9) throw py::value_error("a slot number is 0 to 9, not " + std::to_string(*slot));
        return std::to_string(*slot);
    }
    const std::string& name = std::get<std::string>(source);
    if (name.empty()) throw py::value_error("a source is a slot number or a name, not an empty text");
    return name;
}

// Only 8-bit frames (one channel) and 24-bit frames (three channels) convert. Stored rows are
// bottom-up and padded to rowBytes, so output row y is copied from stored row height - 1 - y,
// taking only width * channels bytes of it. For height 480, output row 0 comes from stored row
// 479.
py::array toArray(const Frame& frame) {
    const FrameFormat& f = frame.format();
    const int channels = f.bitsPerPixel == 8 ? 1 : f.bitsPerPixel == 24 ? 3 : 0;
    if (channels == 0) throw ImageError("only 8-bit and 24-bit frames convert to arrays");
    const std::size_t rowBytes = std::size_t(f.rowBytes());
    const auto bytes = frame.bytes();
    // The whole padded buffer is checked before any copy, so the memcpy loop never reads past the
    // frame's bytes.
    if (bytes.size() < rowBytes * std::size_t(f.height)) throw ImageError("a frame shorter than its format");
    std::vector<py::ssize_t> shape{f.height, f.width};
    if (channels == 3) shape.push_back(3);
    py::array_t<uint8_t> out(shape);
    const std::size_t used = std::size_t(f.width) * std::size_t(channels);
    for (int32_t y = 0; y < f.height; ++y)
        std::memcpy(out.mutable_data() + std::size_t(y) * used, bytes.data() + std::size_t(f.height - 1 - y) * rowBytes,
                    used);
    return out;
}

// Frames of one camera, newest first: a consumer slower than the camera gets
// the latest frame, never a queue of old ones.
class FrameSource {
public:
    // The handlers are connected before open() so that no Opened or frame notification is missed.
    // The source is opened, the Opened notification is awaited, and capture is started, with each
    // failure raised as ImageError. The timeout is truncated to milliseconds, so 5.0 gives 5000.
    FrameSource(const std::string& source, std::optional<int64_t> count, double timeoutSeconds)
        : mCamera(std::make_unique<Camera>(source)), mLeft(count), mTimeoutMs(int64_t(timeoutSeconds * 1000)) {
        // Sets the flag that waitFor polls while the constructor waits for the open to finish.
        mOpenedConnection = mCamera->Opened.connect([this](bool& ok) {
            mOpenDone = true;
            mOpenOk = ok;
        });
        // Each arrival overwrites the one pending frame, so frames the consumer has not taken yet
        // are dropped.
        mFrameConnection =
            mCamera->FrameArrived.connect([this](std::shared_ptr<const Frame>& frame) { mLatest = frame; });
        mEndConnection = mCamera->Ended.connect([this](CaptureEnd&) { mEnded = true; });
        if (!mCamera->open()) throw ImageError("the source " + source + " cannot be opened");
        if (!waitFor([this] { return mOpenDone; })) throw ImageError("the source " + source + " did not open in time");
        if (!mOpenOk) throw ImageError(mCamera->errorText());
        if (!mCamera->start({})) throw ImageError(mCamera->errorText());
    }

    // StopIteration is raised once count frames have been handed out. A frame that came before the
    // end is still returned. Only the end with no frame pending stops the iteration, and a timeout
    // raises ImageError. Taking mLatest empties it, so the next call waits for a newer frame.
    py::array next() {
        if (mLeft && *mLeft <= 0) throw py::stop_iteration();
        if (!waitFor([this] { return mLatest != nullptr || mEnded; })) throw ImageError("no frame in time");
        if (!mLatest) throw py::stop_iteration();
        std::shared_ptr<const Frame> frame = std::move(mLatest);
        mLatest.reset();
        if (mLeft) --*mLeft;
        return toArray(*frame);
    }

    // Destroys the camera. After this, waitFor returns false at once, so next() raises "no frame
    // in time" unless the count is already used up.
    void close() { mCamera.reset(); }

private:
    // Lets go of the interpreter lock so that other Python threads can run while this thread pumps
    // Qt events in rounds of at most 20 ms. It checks the condition and the deadline between
    // rounds.
    template <class Done>
    bool waitFor(Done done) {
        if (!mCamera) return false;
        py::gil_scoped_release unlocked;
        QDeadlineTimer deadline(mTimeoutMs);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }

    std::unique_ptr<Camera> mCamera;
    // The frames still to hand out; empty means no limit.
    std::optional<int64_t> mLeft;
    int64_t mTimeoutMs;
    bool mOpenDone = false;
    bool mOpenOk = false;
    bool mEnded = false;
    std::shared_ptr<const Frame> mLatest;
    tyr::Connection mOpenedConnection, mFrameConnection, mEndConnection;
};

} // namespace

void bindFrames(py::module_& m) {
    py::enum_<DeviceKind>(m, "DeviceKind", "What stands behind a driver slot.")
        .value("CAMERA", DeviceKind::Camera)
        .value("TEST_PATTERN", DeviceKind::TestPattern);
    py::class_<DeviceInfo>(m, "Device", "One filled driver slot.")
        .def_readonly("index", &DeviceInfo::index, "The slot, 0 to 9.")
        .def_readonly("name", &DeviceInfo::name, "The driver's name.")
        .def_readonly("version", &DeviceInfo::version, "The driver's version text.")
        .def_readonly("kind", &DeviceInfo::kind, "Camera or test pattern.")
        .def("__repr__",
             [](const DeviceInfo& d) { return "<tyr.Device " + std::to_string(d.index) + ": " + d.name + ">"; });
    m.def("devices", &DeviceList::list, "The machine's driver slots: V4L2 cameras in order, then the test pattern.");

    // The object is its own iterator, and leaving a with-block closes the camera.
    py::class_<FrameSource>(m, "Frames", "Frames of one camera as NumPy arrays (iterate; close() ends it).")
        .def("__iter__", [](FrameSource& s) -> FrameSource& { return s; })
        .def("__next__", &FrameSource::next)
        .def("close", &FrameSource::close, "Stops the camera.")
        .def("__enter__", [](FrameSource& s) -> FrameSource& { return s; })
        .def("__exit__", [](FrameSource& s, py::args) { s.close(); });
    m.def(
        "frames",
        [](const std::variant<int, std::string>& source, std::optional<int64_t> count, double timeout) {
            // The application object must exist before the FrameSource constructor opens the
            // camera, because the camera's notifications come through its event loop.
            ensureCoreApplication();
            return std::make_unique<FrameSource>(sourceName(source), count, timeout);
        },
        py::arg("source") = 0, py::arg("count") = py::none(), py::arg("timeout") = 5.0,
        R"doc(The frames of a camera, newest first, as NumPy arrays with rows top-down:
(height, width) for 8 bits, (height, width, 3) of blue, green and red for 24.
`source` is a slot number, "testpattern", a device path, a video file, a
folder or pattern of pictures, or an RTSP or HTTP URL (a file plays at its own
rate); `count` ends the iteration after that many frames, and the end of a
file ends it too; a source that cannot be opened, or a frame that does not
come within `timeout` seconds, raises tyr.Error with the reason. No display is
needed.)doc");
}

} // namespace tyrpy
