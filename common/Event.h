#pragma once
// An event that hosts connect handlers to. Handlers receive the arguments by
// reference, so a handler can veto through a Cancel flag or change an argument,
// and the raiser reads the values back. Raising is synchronous, in connection
// order; a handler may connect or disconnect handlers while it runs.
// Member names avoid Qt's keyword macros (slots, signals, emit), so this header
// may follow any Qt header.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <tyr/Export.h>

namespace tyr {

/// A handler's connection to an Event: the handler stays connected while this
/// object lives (or until disconnect()). Keep it as a member of the object
/// whose handler it is, so that the handler goes with the object.
class TYR_EXPORT Connection {
public:
    /// No connection.
    Connection() = default;
    /// A connection that runs `disconnect` once, when it ends.
    explicit Connection(std::function<void()> disconnect) : mDisconnect(std::move(disconnect)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ///@{
    /// Takes over the other connection; an assigned-to connection ends its own first.
    Connection(Connection&& o) noexcept : mDisconnect(std::exchange(o.mDisconnect, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            disconnect();
            mDisconnect = std::exchange(o.mDisconnect, nullptr);
        }
        return *this;
    }
    ///@}
    ~Connection() { disconnect(); }

    /// Disconnects the handler now; later calls do nothing.
    void disconnect() {
        if (auto d = std::exchange(mDisconnect, nullptr)) d();
    }
    /// Whether the handler is still connected by this object.
    bool connected() const noexcept { return static_cast<bool>(mDisconnect); }

private:
    std::function<void()> mDisconnect;
};

/// An event that hosts connect handlers to, such as tyrImageView::ROIUserAddBegin
/// or tyrCamora::AcquiredVideo. Handlers receive the arguments by reference: a
/// handler may set a Cancel flag or change an argument, and the raiser reads
/// the values back.
template <class... Args>
class TYR_EXPORT Event {
    struct Slot {
        std::function<void(Args&...)> handler;
        bool connected = true;
    };
    struct State {
        std::vector<std::shared_ptr<Slot>> handlers;
    };

public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    /// The handler stays connected while the returned connection lives.
    [[nodiscard]] Connection connect(std::function<void(Args&...)> handler) {
        auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
        mState->handlers.push_back(slot);
        std::weak_ptr<State> weakState = mState;
        std::weak_ptr<Slot> weakSlot = slot;
        return Connection([weakState, weakSlot] {
            auto st = weakState.lock();
            auto sl = weakSlot.lock();
            if (!st || !sl) return;
            sl->connected = false;
            std::erase(st->handlers, sl);
        });
    }

    /// Runs the connected handlers now, in connection order.
    void raise(Args&... args) {
        auto keep = mState; // the owner may be destroyed by a handler
        const auto snapshot = keep->handlers;
        for (const auto& slot : snapshot)
            if (slot->connected) slot->handler(args...);
    }

    /// Number of connected handlers.
    std::size_t handlerCount() const noexcept { return mState->handlers.size(); }

private:
    std::shared_ptr<State> mState = std::make_shared<State>();
};

} // namespace tyr
