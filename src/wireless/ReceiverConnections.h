#pragma once
// The connections of a TCP receiver handler (ULX-D / Axient, Wisycom, Venue 2): at most one
// per receiver IP, pending or established, each with the handler's own per-connection state.
// `C` holds at least `socket`, `host` (the IP text connected to) and `connected`.

#include "base/Log.h"
#include "base/TcpConnection.h"
#include "base/Transport.h"
#include "wireless/WirelessHandler.h"
#include "wireless/WirelessManager.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

template <class C> class ReceiverConnections {
public:
    // A new connection to ip:port for the delegate, unless the IP already has one (a pending
    // attempt counts as well as an established connection, so a receiver that does not answer
    // keeps one attempt, not one more per cycle). A connect that fails at once is logged
    // ("Connecting to <ip> failed: <error>") and dropped.
    C* connect(Transport& transport, const std::string& ip, std::uint16_t port, TcpConnectionDelegate* delegate)
    {
        const bool served =
            std::any_of(list_.begin(), list_.end(), [&](const auto& c) { return c->socket->targetHost() == ip; });
        if (served) return nullptr;
        auto c = std::make_unique<C>();
        c->socket = transport.makeTcpConnection();
        c->host = ip;
        c->socket->setDelegate(delegate);
        std::string error;
        if (!c->socket->connectToHost(ip, port, &error)) {
            logf("Connecting to %s failed: %s", ip.c_str(), error.c_str());
            c->socket->setDelegate(nullptr);
            return nullptr;
        }
        list_.push_back(std::move(c));
        return list_.back().get();
    }

    C* find(const TcpConnection& socket) const
    {
        for (const auto& c : list_)
            if (c->socket.get() == &socket) return c.get();
        return nullptr;
    }

    // The sockets that are up (connected true) or still connecting (false), in creation order.
    std::vector<std::shared_ptr<TcpConnection>> sockets(bool connected) const
    {
        std::vector<std::shared_ptr<TcpConnection>> out;
        for (const auto& c : list_)
            if (c->connected == connected) out.push_back(c->socket);
        return out;
    }

    // Takes the connection out of the list (its delegate cleared); null when it is not there.
    std::unique_ptr<C> remove(const TcpConnection& socket)
    {
        auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& c) { return c->socket.get() == &socket; });
        if (it == list_.end()) return nullptr;
        std::unique_ptr<C> c = std::move(*it);
        list_.erase(it);
        c->socket->setDelegate(nullptr);
        return c;
    }

    const std::vector<std::unique_ptr<C>>& all() const { return list_; }

    // Closes every connection without telling the delegate (for the handler's destructor).
    void closeAll()
    {
        for (auto& c : list_) {
            c->socket->setDelegate(nullptr);
            c->socket->disconnect();
        }
    }

private:
    std::vector<std::unique_ptr<C>> list_;
};

// What a TCP receiver handler is besides its protocol: the registry it reports to, its
// connections, and the discovery cycle's search of the IP list.
template <class C> class TcpReceiverHandler : public WirelessHandler, public TcpConnectionDelegate {
public:
    // Records may hold a connection beyond the handler: none calls back into it.
    ~TcpReceiverHandler() override { connections_.closeAll(); }
    TcpReceiverHandler(const TcpReceiverHandler&) = delete;
    TcpReceiverHandler& operator=(const TcpReceiverHandler&) = delete;

    // The connections that are up and those still connecting, in the order they were made.
    std::vector<std::shared_ptr<TcpConnection>> connectedSockets() const { return connections_.sockets(true); }
    std::vector<std::shared_ptr<TcpConnection>> connectingSockets() const { return connections_.sockets(false); }

protected:
    explicit TcpReceiverHandler(WirelessManager& registry) : registry_(registry) {}

    // For every entry of the IP list, in list order, whose kind and (normalised) IP `wanted`
    // accepts: logs "<searching><ip>" and connects to the port unless the IP has a
    // connection already (see ReceiverConnections::connect).
    template <class Wanted> void connectListed(Wanted wanted, const std::string& searching, std::uint16_t port)
    {
        for (const auto& entry : registry_.deviceIPs()) {
            const std::string ip = hosttext::normalize(entry.ip);
            if (!wanted(entry.type, ip)) continue;
            logLine(searching + ip);
            connections_.connect(registry_.transport(), ip, port, this);
        }
    }

    // A socket reports that it is up: logs "Socket:DidConnectToHost: <host> Port: <port>" and
    // returns its connection (null for a socket that is not this handler's).
    C* connectionUp(TcpConnection& socket, const std::string& host, std::uint16_t port)
    {
        logf("Socket:DidConnectToHost: %s Port: %hu", host.c_str(), port);
        return connections_.find(socket);
    }

    WirelessManager& registry_;
    ReceiverConnections<C> connections_;
};
