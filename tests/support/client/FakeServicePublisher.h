/*
 * Each publish call is stored with its arguments and nothing is announced on a network. The
 * delegate hears no outcome until the test calls succeed() or failWith(), which report on the
 * latest entry, so a publish must come first.
 */
#pragma once
// Records what the code publishes; the test decides the outcome.

#include "client/ServicePublisher.h"

#include <string>
#include <vector>

class FakeServicePublisher : public ServicePublisher {
public:
    struct Publication {
        std::string domain, type, name;
        int port = 0;
        TxtRecord txt;
    };

    void setDelegate(ServicePublisherDelegate* d) override { delegate_ = d; }
    void publish(const std::string& domain, const std::string& type, const std::string& name, int port,
                 const TxtRecord& txt) override
    {
        publications.push_back({domain, type, name, port, txt});
        published = true;
    }
    void stop() override
    {
        // Counts every call, including one with nothing published; the recorded publications stay.
        ++stops;
        published = false;
    }

    // Test side: report the outcome of the last publication.
    void succeed(const std::string& actualName)
    {
        // The reported name may differ from the requested one, as when "Mixer" is published but
        // succeed("Mixer (2)") is called.
        const auto& p = publications.back();
        if (delegate_) delegate_->serviceDidPublish(p.domain, p.type, actualName, p.port);
    }
    void failWith(const std::string& error)
    {
        const auto& p = publications.back();
        if (delegate_) delegate_->serviceDidNotPublish(p.domain, p.type, p.name, error);
    }

    std::vector<Publication> publications;
    // Tells whether publish() or stop() came last, not the outcome: failWith() leaves it true.
    bool published = false;
    int stops = 0;
    ServicePublisherDelegate* delegate() const { return delegate_; }

private:
    ServicePublisherDelegate* delegate_ = nullptr;
};
