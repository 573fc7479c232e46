#pragma once
// Publishing the client server by DNS-SD (Bonjour). The real publisher (src/platform) talks
// to Avahi; tests use a recording fake (tests/support/client).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ServicePublisherDelegate {
public:
    virtual ~ServicePublisherDelegate() = default;
    // The service is registered under `name` (after any rename forced by a collision).
    virtual void serviceDidPublish(const std::string& domain, const std::string& type, const std::string& name,
                                   int port) = 0;
    // Publishing failed (no daemon, refused, ...). Nothing is retried.
    virtual void serviceDidNotPublish(const std::string& domain, const std::string& type, const std::string& name,
                                      const std::string& error) = 0;
};

class ServicePublisher {
public:
    using TxtRecord = std::vector<std::pair<std::string, std::string>>;

    virtual ~ServicePublisher() = default;
    // Not owned; set it to nullptr before the delegate goes away.
    virtual void setDelegate(ServicePublisherDelegate* delegate) = 0;
    // Withdraws any earlier service and publishes this one; the outcome arrives later through
    // the delegate, on the main thread. An empty name stands for the computer's host name.
    // Domain and type are given as "local." and "_x._tcp." (trailing dots allowed).
    virtual void publish(const std::string& domain, const std::string& type, const std::string& name, int port,
                         const TxtRecord& txt) = 0;
    // Withdraws the service, if any.
    virtual void stop() = 0;
};
