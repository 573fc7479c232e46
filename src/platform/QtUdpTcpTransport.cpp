/*
 * Makes the Qt-based endpoint and connection objects, handing them out as shared pointers to their
 * abstract interfaces.
 */
#include "platform/QtUdpTcpTransport.h"

#include "platform/QtTcpConnection.h"
#include "platform/QtUdpEndpoint.h"

std::shared_ptr<UdpEndpoint> QtTransport::makeUdpEndpoint() { return std::make_shared<QtUdpEndpoint>(); }

std::shared_ptr<TcpConnection> QtTransport::makeTcpConnection() { return std::make_shared<QtTcpConnection>(); }
