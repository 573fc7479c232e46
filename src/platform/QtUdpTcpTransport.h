#pragma once
// The real socket factory: Qt Network sockets on the main thread's event loop.

#include "base/Transport.h"

class QtTransport : public Transport {
public:
    std::shared_ptr<UdpEndpoint> makeUdpEndpoint() override;
    std::shared_ptr<TcpConnection> makeTcpConnection() override;
};
