/*
 * Routes SIGTERM and SIGINT to a callback on the Qt event loop through a non-blocking pipe. The
 * signal handler only writes one byte, and a socket notifier on the read end drains the pipe and
 * calls the stop function. The pipe and the previous handlers are globals that the destructor
 * restores and closes.
 */
#include "tools/tyr/StopSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tyr::tool {

namespace {

int gPipe[2] = {-1, -1};
struct sigaction gOldTerm {};
struct sigaction gOldInt {};

extern "C" void onStopSignal(int) {
    const char byte = 1;
    // write() is allowed inside a signal handler. With the pipe non-blocking, a full pipe loses
    // the byte instead of blocking the handler.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals(std::function<void()> stop) : mStop(std::move(stop)) {
    // If the pipe cannot be made, no handler is installed and mNotifier stays empty, which the
    // destructor checks first.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    mNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        // Several signals before the loop wakes leave several bytes; they are all drained and lead
        // to one stop call.
        while (::read(gPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (mStop) mStop();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &gOldTerm);
    sigaction(SIGINT, &action, &gOldInt);
}

StopSignals::~StopSignals() {
    if (!mNotifier) return;
    sigaction(SIGTERM, &gOldTerm, nullptr);
    sigaction(SIGINT, &gOldInt, nullptr);
    mNotifier.reset();
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

} // namespace tyr::tool
