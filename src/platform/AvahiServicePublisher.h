#pragma once
// ServicePublisher on the Avahi client library. Avahi runs its own thread (a threaded
// poll); its outcomes are handed to the main thread before the delegate hears them. No
// daemon when publishing starts is reported as a failure, once; the client then waits for
// the daemon, and publishes when it comes, or comes back after a restart. Nothing crashes.

#include "client/ServicePublisher.h"

#include <QObject>

#include <memory>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

class AvahiServicePublisher : public ServicePublisher {
public:
    AvahiServicePublisher();
    ~AvahiServicePublisher() override;

    void setDelegate(ServicePublisherDelegate* delegate) override { delegate_ = delegate; }
    void publish(const std::string& domain, const std::string& type, const std::string& name, int port,
                 const TxtRecord& txt) override;
    void stop() override;

private:
    // Avahi's thread (or inside avahi_client_new); the Avahi lock is held.
    static void clientCallback(AvahiClient* client, int state, void* self);
    static void groupCallback(AvahiEntryGroup* group, int state, void* self);
    void createService(AvahiClient* client);
    // Main thread: a new Avahi client for the current service.
    void startClient();
    void closeClient();
    // Avahi's thread: the daemon went away; a new client is made on the main thread.
    void reconnectLater();
    void reportPublished();
    void reportFailure(const std::string& error);

    ServicePublisherDelegate* delegate_ = nullptr;
    QObject context_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::string domain_, type_, requestedName_, name_;
    int port_ = 0;
    TxtRecord txt_;
    unsigned generation_ = 0;       // outcomes of an earlier publication are ignored
    bool everRunning_ = false;      // the current client has met the daemon
    bool failureReported_ = false;  // this publication's "no daemon" was reported
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
