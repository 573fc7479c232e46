#pragma once
// UdpEndpoint on the Qt event loop. The socket is a native non-blocking one (so address
// reuse, broadcast and multicast options are exactly ours); a QSocketNotifier tells the main
// thread's event loop when datagrams wait. The notifier is level-triggered: every pass reads
// a bounded batch, and whatever the kernel still holds raises it again on the next pass, so
// a burst of any size is delivered and a flood still lets other events run.

#include "base/UdpEndpoint.h"
#include "platform/QtUdpTcpTransport.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <vector>

class QtUdpEndpoint : public UdpEndpoint {
public:
    QtUdpEndpoint();
    ~QtUdpEndpoint() override;

    void setDelegate(UdpEndpointDelegate* delegate) override { delegate_ = delegate; }
    bool enableReusePort(bool on, std::string* error = nullptr) override;
    bool bindToPort(std::uint16_t port, const std::string& address, std::string* error = nullptr) override;
    bool enableBroadcast(bool on, std::string* error = nullptr) override;
    bool joinMulticastGroup(const std::string& group, const std::string& interfaceName,
                            std::string* error = nullptr) override;
    bool setMulticastInterface(const std::string& interfaceName, std::string* error = nullptr) override;
    bool beginReceiving(std::string* error = nullptr) override;
    void sendData(const std::string& data, const std::string& host, std::uint16_t port, long tag) override;
    std::string localHost() const override;
    std::uint16_t localPort() const override;
    void close() override;

private:
    static constexpr int kDatagramsPerPass = 32;

    bool ensureFd(std::string* error);
    // An IPPROTO_IP option that takes an ip_mreqn with the named interface (and a group).
    bool setInterfaceOption(int option, const char* what, std::uint32_t group, const std::string& interfaceName,
                            std::string* error);
    void readPending();
    void dropNotifier();
    template <class F> void later(F f);
    // Calls the delegate; false when the delegate destroyed this endpoint meanwhile.
    template <class F> bool tell(F f) { return calls_.call(delegate_, f); }

    UdpEndpointDelegate* delegate_ = nullptr;
    DelegateCalls calls_;
    QObject context_;  // owns the signal connections and the queued calls
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<char> buffer_;
    int fd_ = -1;
    bool bound_ = false;
    bool receiving_ = false;
    bool closed_ = false;
    bool reuse_ = false;
};
