#pragma once
// The server for remote monitoring clients: a TCP listener on the client port, the client
// list in accept order, framed keyed-archive dictionaries in both directions, the one
// stream target, a UDP socket on an ephemeral port that also takes archived dictionaries,
// and the published DNS-SD service.
//
// Everything runs on the main thread; the delegate is told of every accepted client, every
// disconnect and every well-formed dictionary. Input is untrusted, and no client can starve
// the others or make the server hold memory without bound:
// - a frame whose length is out of range, or that is not complete within a time-out from
//   its first byte, closes that client; a frame or datagram that is not a keyed-archive
//   dictionary is dropped with a log line;
// - datagrams count only from the host of a connected TCP client (the others are dropped,
//   logged once per host per minute with a count);
// - connections are capped, in all and per host;
// - a message for several clients is archived once and its bytes are shared by every
//   client's send queue; a client whose unsent backlog passes a bound, or whose backlog
//   does not move for a while, is disconnected, and when all clients together hold more
//   unsent bytes than a global bound, the ones with the largest backlogs are disconnected.

#include <cstddef>
#include <cstdint>
#include <map>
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

// Clients connected at once, in all and from one host. Far below the process's descriptor
// limit (raised to its hard limit at start), so accepting never runs out of descriptors.
inline constexpr std::size_t kMaxClients = 64;
inline constexpr std::size_t kMaxClientsPerHost = 8;

struct ClientManagerConfig {
    std::uint16_t port = 57576;              // the client port, also the published one
    std::string listenAddress;               // "" listens on every address
    double setupWriteTimeout = 5.0;          // sendDictionaryTo's write time-out, seconds
    std::size_t maxBacklogBytes = 8u << 20;  // unsent bytes a client may hold before it is dropped
    // Unsent bytes of all clients together; bytes shared by several queues count once.
    std::size_t maxTotalUnsentBytes = 32u << 20;
    std::size_t maxClients = kMaxClients;
    std::size_t maxClientsPerHost = kMaxClientsPerHost;
    double frameTimeout = 10.0;        // seconds from a frame's first byte until it must be whole
    double stallTimeout = 30.0;        // seconds a client's unsent bytes may stand still
    double logInterval = 60.0;         // repeated refusals are logged once per host in this time
    KeyedArchiveLimits archiveLimits;  // for every received frame and datagram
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
    // Bytes of messages made for clients and not yet handed to the system by every client
    // they were sent to; each message counted once, however many queues share it.
    std::size_t unsentBytes() const { return *unsent_; }
    // The largest unsent backlog of one client.
    std::size_t largestBacklog() const;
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
    struct Frame {
        SharedBytes header, body;
    };
    Frame frameFor(const Value& dictionary) const;
    SharedBytes share(std::string bytes) const;
    void writeFrame(Client& client, const Frame& frame, double timeout);
    void close(Client& client, const std::string& error);
    void enforceTotalBound();
    void checkStalls();
    void armFrameTimer(Client& client, bool frameEnded);
    bool refuse(ServerConnection& connection, const std::string& host);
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
    std::shared_ptr<std::size_t> unsent_ = std::make_shared<std::size_t>(0);
    TimerId stallTimer_ = 0;

    // Log lines of refused input, at most one per host per interval: the first at once,
    // the rest counted and summed up when the interval ends.
    class RefusalLog {
    public:
        explicit RefusalLog(std::string what) : what_(std::move(what)) {}
        void note(const std::string& host, const std::string& firstLine);
        void flush();

    private:
        std::string what_;
        std::map<std::string, std::size_t> quiet_;  // host -> refusals not yet logged
        std::size_t otherHosts_ = 0;                // beyond the table's bound
    };
    RefusalLog droppedDatagrams_{"datagrams from a host without a client connection"};
    RefusalLog refusedConnections_{"connections over the client limits"};
    TimerId logTimer_ = 0;
};
