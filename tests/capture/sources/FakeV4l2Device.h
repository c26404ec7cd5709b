/*
 * io::Io maps paths to Device records and open fds to paths, and every call looks up its device
 * through the fd. Buffers cycle in a fixed order: REQBUFS sizes them, QUERYBUF reports offset
 * index×0x10000, and mmap divides that back to hand out the vector's own memory. QBUF appends to
 * queued, deliver or deliverBytes moves the oldest queued index to done, and DQBUF pops done;
 * STREAMOFF and REQBUFS empty both queues. Tests read mOpen, mapped and setControls to see what
 * the code under test did.
 */
#pragma once
// A stand-in for V4L2 capture devices at the system-call boundary: it answers
// the requests the source (and libv4lconvert) make the way a kernel driver
// would (its formats, sizes snapped to the nearest one offered, ENODEV once
// the device has gone). Frames are BGR24 pictures made by a function, or the
// bytes of another format (YUYV, MJPEG) given as they are.
#include <linux/version.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "capture/sources/V4l2Io.h"

namespace fake {

// query is returned as-is by QUERYCTRL, value is the current setting, and menu holds item names by
// index.
struct Control {
    v4l2_queryctrl query{};
    int32_t value = 0;
    std::vector<std::string> menu;
};

// The fields above "Current state" shape how the device answers; the ones below change as calls
// arrive.
struct Device {
    std::string card = "Fake Cam";
    std::string driver = "fakecam";
    uint32_t version = KERNEL_VERSION(6, 1, 2);
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // S_FMT snaps to one of these sizes; the first is used when no other is nearer.
    std::vector<std::pair<uint32_t, uint32_t>> sizes{{160, 120}, {30, 20}};
    std::vector<uint32_t> fps{30, 15};
    uint32_t strideExtra = 0;                                             // padding at the end of every source row
    std::vector<uint32_t> formats{V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_YUYV}; // what ENUM_FMT lists
    uint32_t pixelformat = V4L2_PIX_FMT_BGR24;                            // what it sends now
    // Makes S_FMT fail with EINVAL while G_FMT still answers.
    bool refuseFormats = false;
    bool listsSizes = true; // false: VIDIOC_ENUM_FRAMESIZES is not supported
    // Makes open fail with ENOENT, every ioctl and mmap give ENODEV, and poll report ERR|HUP.
    bool vanished = false;
    int dqbufError = 0; // when set, DQBUF fails with this errno

    // Current state.
    uint32_t width = 160, height = 120, fpsNow = 30;
    // One byte vector per requested buffer, sized by bufferBytes at REQBUFS time. mmap returns its
    // data pointer, so the code under test reads these bytes directly.
    std::vector<std::vector<uint8_t>> buffers;
    // Buffer indices the code under test has queued, oldest first; only these can be filled.
    std::deque<uint32_t> queued;
    struct Done {
        uint32_t index;
        uint32_t bytesused;
        uint32_t flags;
        timeval stamp;
    };
    // Filled buffers waiting for DQBUF, in the order they were filled.
    std::deque<Done> done;
    bool streaming = false;
    std::vector<Control> controls;
    // Logs every accepted S_CTRL as (id, value), in order.
    std::vector<std::pair<uint32_t, int32_t>> setControls;

    // Bytes per source row: 2 per pixel for YUYV and 3 for the rest, plus strideExtra; 30 px of
    // BGR24 with 6 extra gives 96. MJPEG has no rows and reports 0.
    uint32_t stride() const {
        switch (pixelformat) {
        case V4L2_PIX_FMT_MJPEG: return 0;
        case V4L2_PIX_FMT_YUYV: return width * 2 + strideExtra;
        default: return width * 3 + strideExtra;
        }
    }
    // With a stride of 0, the buffer falls back to width×height×3 bytes.
    uint32_t bufferBytes() const { return stride() ? stride() * height : width * height * 3; }

    // Builds five controls: a class marker, Brightness, a disabled Contrast, a boolean and a
    // three-item menu. The lambda zeroes the query, copies the name leaving room for its
    // terminating NUL, sets step 1 and starts value at the default.
    Device() {
        auto add = [this](uint32_t id, uint32_t type, const char* name, int32_t lo, int32_t hi, int32_t def,
                          uint32_t flags = 0, std::vector<std::string> menu = {}) {
            Control c;
            c.query.id = id;
            c.query.type = type;
            std::strncpy(reinterpret_cast<char*>(c.query.name), name, sizeof c.query.name - 1);
            c.query.minimum = lo;
            c.query.maximum = hi;
            c.query.step = 1;
            c.query.default_value = def;
            c.query.flags = flags;
            c.value = def;
            c.menu = std::move(menu);
            controls.push_back(c);
        };
        add(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0);
        add(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 128);
        add(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 255, 32, V4L2_CTRL_FLAG_DISABLED);
        add(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1);
        add(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 0,
            {"Disabled", "50 Hz", "60 Hz"});
    }

    // Fills the oldest queued buffer with a top-down BGR24 picture made by
    // `pixel(x, y, channel)`; false when no buffer is queued.
    bool deliver(const std::function<uint8_t(uint32_t, uint32_t, int)>& pixel, uint32_t flags = 0, int64_t shortBy = 0,
                 timeval stamp = {12, 345678}) {
        // Fails unless the stream is on.
        if (!streaming || queued.empty()) return false;
        const uint32_t index = queued.front();
        queued.pop_front();
        auto& b = buffers[index];
        std::fill(b.begin(), b.end(), uint8_t(0xEE)); // stride padding carries junk
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) b[y * stride() + x * 3 + uint32_t(c)] = pixel(x, y, c);
        // bytesused is stride×height minus shortBy; at 160x120 BGR24 that is 57600, and 57599 with
        // shortBy 1.
        done.push_back({index, uint32_t(int64_t(stride()) * height - shortBy), flags, stamp});
        return true;
    }

    // Hands the oldest queued buffer back filled with `bytes` as they are (a
    // YUYV picture, a JPEG); false when no buffer is queued.
    bool deliverBytes(const std::vector<uint8_t>& bytes, timeval stamp = {12, 345678}) {
        if (!streaming || queued.empty()) return false;
        const uint32_t index = queued.front();
        queued.pop_front();
        auto& b = buffers[index];
        // Bytes beyond the buffer's size are dropped; bytesused is the count actually copied, and
        // no flags are set.
        const std::size_t n = std::min(bytes.size(), b.size());
        std::copy(bytes.begin(), bytes.begin() + long(n), b.begin());
        done.push_back({index, uint32_t(n), 0, stamp});
        return true;
    }
};

class Io final : public tyrCamControls::sources::V4l2Io {
public:
    std::map<std::string, Device> devices;
    // Open fd → path; an empty map means every fd was closed.
    std::map<int, std::string> mOpen;
    // Successful mmap calls minus munmap calls.
    int mapped = 0;
    // fds start at 100 and are never reused.
    int nextFd = 100;

    // std::map::at throws for a path that was never added.
    Device& dev(const std::string& path) { return devices.at(path); }

    int open(const std::string& path, int) override {
        auto it = devices.find(path);
        if (it == devices.end() || it->second.vanished) return fail(ENOENT);
        mOpen[nextFd] = path;
        return nextFd++;
    }

    int close(int fd) override {
        if (!mOpen.erase(fd)) return fail(EBADF);
        return 0;
    }

    void* mmap(std::size_t length, int, int, int fd, int64_t offset) override {
        Device* d = byFd(fd);
        // Recovers the buffer index from the offset QUERYBUF gave. The requested length must equal
        // that buffer's size exactly.
        const auto index = std::size_t(offset / 0x10000);
        if (!d || d->vanished || index >= d->buffers.size() || length != d->buffers[index].size()) {
            errno = d && d->vanished ? ENODEV : EINVAL;
            return MAP_FAILED;
        }
        ++mapped;
        return d->buffers[index].data();
    }

    // Ignores its arguments and only lowers the count.
    int munmap(void*, std::size_t) override {
        --mapped;
        return 0;
    }

    // Looks only at the first fd and ignores the timeout, so it never waits. It reports POLLIN
    // while dqbufError is set, so callers go on to DQBUF and meet the error there.
    int poll(pollfd* fds, nfds_t, int) override {
        Device* d = byFd(fds[0].fd);
        fds[0].revents = 0;
        if (!d)
            fds[0].revents = POLLNVAL;
        else if (d->vanished)
            fds[0].revents = POLLERR | POLLHUP;
        else if (!d->done.empty() || d->dqbufError)
            fds[0].revents = POLLIN;
        return fds[0].revents ? 1 : 0;
    }

    int ioctl(int fd, unsigned long request, void* arg) override {
        Device* d = byFd(fd);
        if (!d) return fail(EBADF);
        if (d->vanished) return fail(ENODEV);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            *c = {};
            std::memcpy(c->card, d->card.data(), std::min(d->card.size(), sizeof c->card - 1));
            std::memcpy(c->driver, d->driver.data(), std::min(d->driver.size(), sizeof c->driver - 1));
            c->version = d->version;
            // capabilities carries the DEVICE_CAPS bit, so readers can take the per-node caps from
            // device_caps.
            c->capabilities = d->caps | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = d->caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= d->formats.size()) return fail(EINVAL);
            f->pixelformat = d->formats[f->index];
            f->flags = f->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            // With listsSizes off, the request is unsupported (ENOTTY) rather than past the end
            // (EINVAL).
            if (!d->listsSizes) return fail(ENOTTY);
            if (s->index >= d->sizes.size()) return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {d->sizes[s->index].first, d->sizes[s->index].second};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* i = static_cast<v4l2_frmivalenum*>(arg);
            if (i->index >= d->fps.size()) return fail(EINVAL);
            i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            // Each interval is 1/fps seconds.
            i->discrete = {1, d->fps[i->index]};
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            if (request == VIDIOC_S_FMT) {
                if (d->streaming) return fail(EBUSY);
                if (d->refuseFormats) return fail(EINVAL);
                // Snap to the offered size nearest in area, as drivers do.
                auto best = d->sizes.front();
                // For 800x600 (480000), 160x120 (19200) beats 30x20 (600). The strict < keeps the
                // earlier size on a tie.
                const int64_t want = int64_t(f->fmt.pix.width) * f->fmt.pix.height;
                for (const auto& s : d->sizes)
                    if (std::llabs(int64_t(s.first) * s.second - want) <
                        std::llabs(int64_t(best.first) * best.second - want))
                        best = s;
                d->width = best.first;
                d->height = best.second;
                const uint32_t asked = f->fmt.pix.pixelformat;
                // A pixel format not in formats falls back to the first listed.
                d->pixelformat = std::find(d->formats.begin(), d->formats.end(), asked) != d->formats.end()
                                     ? asked
                                     : d->formats.front();
            }
            // G_FMT and S_FMT both report the state as it now stands.
            f->fmt.pix = {};
            f->fmt.pix.width = d->width;
            f->fmt.pix.height = d->height;
            f->fmt.pix.pixelformat = d->pixelformat;
            f->fmt.pix.field = V4L2_FIELD_NONE;
            f->fmt.pix.bytesperline = d->stride();
            f->fmt.pix.sizeimage = d->bufferBytes();
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            if (request == VIDIOC_S_PARM) {
                const auto& t = p->parm.capture.timeperframe;
                // The wanted rate is denominator/numerator, e.g. 1/15 s asks for 15; a zero
                // numerator counts as 30.
                const double wanted = t.numerator ? double(t.denominator) / t.numerator : 30.0;
                uint32_t best = d->fps.front();
                for (uint32_t f : d->fps)
                    if (std::abs(f - wanted) < std::abs(best - wanted)) best = f;
                d->fpsNow = best;
            }
            p->parm.capture = {};
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = {1, d->fpsNow};
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            // Reallocating while streaming is refused, but a count of 0 is allowed. Reallocation
            // empties both queues.
            if (d->streaming && r->count) return fail(EBUSY);
            d->buffers.assign(r->count, std::vector<uint8_t>(d->bufferBytes()));
            d->queued.clear();
            d->done.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= d->buffers.size()) return fail(EINVAL);
            b->length = uint32_t(d->buffers[b->index].size());
            // mmap divides this offset back to the index.
            b->m.offset = b->index * 0x10000;
            if (request == VIDIOC_QBUF) d->queued.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // dqbufError takes precedence over an empty done queue, which gives EAGAIN.
            if (d->dqbufError) return fail(d->dqbufError);
            if (d->done.empty()) return fail(EAGAIN);
            const auto done = d->done.front();
            d->done.pop_front();
            b->index = done.index;
            b->bytesused = done.bytesused;
            b->flags = done.flags;
            b->timestamp = done.stamp;
            b->length = uint32_t(d->buffers[done.index].size());
            return 0;
        }
        case VIDIOC_STREAMON: d->streaming = true; return 0;
        case VIDIOC_STREAMOFF:
            d->streaming = false;
            // Stopping forgets queued and done buffers, so a restarted stream needs every buffer
            // queued again.
            d->queued.clear();
            d->done.clear();
            return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            // With NEXT_CTRL set, the smallest id above the given one is returned; otherwise the
            // id must match exactly.
            const bool next = q->id & V4L2_CTRL_FLAG_NEXT_CTRL;
            const uint32_t id = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
            const Control* found = nullptr;
            for (const auto& c : d->controls)
                if (next ? c.query.id > id && (!found || c.query.id < found->query.id) : c.query.id == id) found = &c;
            if (!found) return fail(EINVAL);
            *q = found->query;
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            for (const auto& c : d->controls)
                if (c.query.id == m->id && m->index < c.menu.size()) {
                    std::strncpy(reinterpret_cast<char*>(m->name), c.menu[m->index].c_str(), sizeof m->name - 1);
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            for (auto& c : d->controls)
                if (c.query.id == v->id) {
                    if (request == VIDIOC_G_CTRL) {
                        v->value = c.value;
                        return 0;
                    }
                    // Values outside minimum..maximum give ERANGE and are neither stored nor
                    // logged.
                    if (v->value < c.query.minimum || v->value > c.query.maximum) return fail(ERANGE);
                    c.value = v->value;
                    d->setControls.emplace_back(v->id, v->value);
                    return 0;
                }
            return fail(EINVAL);
        }
        default: return fail(ENOTTY);
        }
    }

private:
    // Sets errno and returns -1, the system-call failure convention.
    static int fail(int error) {
        errno = error;
        return -1;
    }
    // Yields nullptr for an fd that is not open.
    Device* byFd(int fd) {
        auto it = mOpen.find(fd);
        return it == mOpen.end() ? nullptr : &devices.at(it->second);
    }
};

} // namespace fake
