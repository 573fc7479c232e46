#pragma once
// The real socket factory: Qt Network sockets on the main thread's event loop.

#include "base/Transport.h"

#include <memory>

class QtTransport : public Transport {
public:
    std::shared_ptr<UdpEndpoint> makeUdpEndpoint() override;
    std::shared_ptr<TcpConnection> makeTcpConnection() override;
};

// The delegate calls a socket wrapper has on the stack. A delegate may destroy the wrapper
// from inside a call; the wrapper then learns it here (call() returns false, and it must not
// touch itself again), and its destructor (inside() is true) hands the Qt socket, which may
// be in the middle of emitting the signal that led there, to deleteLater.
class DelegateCalls {
public:
    template <class Delegate, class F> bool call(Delegate* delegate, F f)
    {
        if (!delegate) return true;
        const std::weak_ptr<bool> alive = alive_;
        ++depth_;
        f(*delegate);
        if (alive.expired()) return false;
        --depth_;
        return true;
    }
    bool inside() const { return depth_ > 0; }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int depth_ = 0;
};
