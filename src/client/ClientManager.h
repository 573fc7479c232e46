#pragma once
// The server for remote monitoring clients: a TCP listener on the client port, the client
// list in accept order, framed keyed-archive dictionaries in both directions, the one
// stream target, a UDP socket on an ephemeral port that also takes archived dictionaries,
// and the published DNS-SD service.
//
// Everything runs on the main thread; the delegate is told of every accepted client, every
// disconnect and every well-formed dictionary. Input is untrusted: a frame whose length is
// out of range closes that client; a frame or datagram that is not a keyed-archive
// dictionary is dropped with a log line; datagrams count only from the host of a connected
// TCP client; a client whose unsent backlog passes a bound is disconnected.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/InterfaceLister.h"
#include "base/KeyedArchive.h"
#include "base/Scheduler.h"
#include "base/TcpListener.h"
#include "base/Transport.h"
#include "base/UdpEndpoint.h"
#include "client/ClientFrame.h"
#include "client/ClientManagerInterface.h"
#include "client/ServicePublisher.h"

struct ClientManagerConfig {
    std::uint16_t port = 57576;            // the client port, also the published one
    std::string listenAddress;             // "" listens on every address
    double setupWriteTimeout = 5.0;        // sendDictionaryTo's write time-out, seconds
    std::size_t maxBacklogBytes = 8u << 20;  // unsent bytes a client may hold before it is dropped
    KeyedArchiveLimits archiveLimits;      // for every received frame and datagram
};

inline constexpr std::int32_t kClientStreamPort = 57575;
inline constexpr const char* kClientServiceDomain = "local.";
inline constexpr const char* kClientServiceType = "_lumvara._tcp.";

class ClientManager : public ClientManagerInterface,
                      private TcpListenerDelegate,
                      private UdpEndpointDelegate,
                      private ServicePublisherDelegate {
public:
    ClientManager(Scheduler& scheduler, Transport& transport, InterfaceLister& interfaces,
                  TcpListenerFactory& listeners, ServicePublisher& publisher, ClientManagerConfig config = {});
    ~ClientManager() override;
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    // The process-wide instance, made on first use from the installed services and transport
    // and the platform pieces given to installPlatform (main() calls it first).
    static ClientManager& sharedInstance();
    static void installPlatform(TcpListenerFactory* listeners, ServicePublisher* publisher);

    // ClientManagerInterface
    void setDelegate(ClientManagerDelegate* delegate) override { delegate_ = delegate; }
    ClientManagerDelegate* delegate() const override { return delegate_; }
    void startListening() override;
    void sendDictionaryToEveryone(const Value& dictionary) override;
    void sendDictionaryTo(ClientSocket& socket, const Value& dictionary) override;
    void sendStream(const Value& dictionary) override;
    void startStreamTo(ClientSocket& socket) override;
    void stopStreamTo(ClientSocket& socket) override;
    std::optional<std::string> streamHost() const override { return streamHost_; }
    std::int32_t streamPort() const override { return streamPort_; }
    std::vector<ClientSocket*> connectedSockets() const override;
    std::size_t connectedSocketCount() const override { return clients_.size(); }
    std::string localDescription() override;

    // Present for completeness; nothing in the system calls them.
    void sendUDPData(const std::string& host, std::uint16_t port, const std::string& message, long tag);
    void sendUDPData(const std::string& data, long tag);  // to the stream target at streamPort
    void sendLevels(const std::uint8_t* bytes, std::size_t len);
    void sendUDPDataToEveryone(const std::string& data, long tag);
    void sendUDPDictionaryToEveryone(const Value& dictionary);
    std::string getIPAddress() const;     // last IPv4 address of "en0", else "error"
    std::string getIPWithNSHost() const;  // first non-127 dotted address, else "Unknown"
    void getNetworkData() const;

    // For tests and the log: the UDP socket's local port (0 when it is not bound).
    std::uint16_t udpPort() const;
    // The handle messages from the UDP socket come with.
    ClientSocket& udpSocketHandle();

private:
    class Client;
    class UdpHandle;

    // TcpListenerDelegate
    void listenerDidAccept(TcpListener& listener, std::shared_ptr<ServerConnection> connection) override;
    // UdpEndpointDelegate
    void udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                             std::uint16_t fromPort) override;
    // ServicePublisherDelegate
    void serviceDidPublish(const std::string& domain, const std::string& type, const std::string& name,
                           int port) override;
    void serviceDidNotPublish(const std::string& domain, const std::string& type, const std::string& name,
                              const std::string& error) override;

    // From a client's connection.
    void clientDidRead(Client& client, const std::string& data);
    void clientDidDisconnect(Client& client, const std::string& error);

    std::optional<Value> decodeMessage(const std::uint8_t* bytes, std::size_t size, const std::string& from);
    std::string frameFor(const Value& dictionary, std::string& body) const;
    void writeFrame(Client& client, const std::string& header, const std::string& body, double timeout);
    void dropAll();
    void keepUntilIdle(std::shared_ptr<void> object);
    Client* find(ClientSocket& socket) const;

    Scheduler& scheduler_;
    Transport& transport_;
    InterfaceLister& interfaces_;
    TcpListenerFactory& listeners_;
    ServicePublisher& publisher_;
    ClientManagerConfig config_;

    ClientManagerDelegate* delegate_ = nullptr;
    std::shared_ptr<TcpListener> listener_;
    std::shared_ptr<UdpEndpoint> udp_;
    std::unique_ptr<UdpHandle> udpHandle_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::optional<std::string> streamHost_;
    std::int32_t streamPort_ = -1;
    std::mutex sendLock_;  // serialises the two broadcast loops
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
