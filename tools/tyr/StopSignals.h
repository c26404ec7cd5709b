#pragma once
// SIGTERM and SIGINT as a request to finish, delivered on the event loop: the
// signal handler only writes a byte to a pipe that a socket notifier reads.
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace tyr::tool {

class StopSignals {
public:
    /// Calls `stop` on the event loop at each SIGTERM or SIGINT while this
    /// object lives; the handlers before it are put back afterwards.
    explicit StopSignals(std::function<void()> stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void()> mStop;
    std::unique_ptr<QSocketNotifier> mNotifier;
};

} // namespace tyr::tool
