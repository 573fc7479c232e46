/*
 * Announces one network service at a time through Avahi and tells a delegate how it went.
 * publish() stores the request and opens a client on Avahi's own thread; once that client runs,
 * its callback registers the service in an entry group, whose callback reports success or picks
 * another name after a collision. Outcomes are queued to the thread of context_, stamped with
 * generation_; closing the client raises that number, so late outcomes of a closed client are
 * dropped. A lost daemon leads to a fresh client for the stored request.
 */
#include "platform/AvahiServicePublisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <QMetaObject>

namespace {
// "_x._tcp." and "local." as Avahi wants them: without the trailing dot.
std::string withoutTrailingDot(std::string s)
{
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}
}  // namespace

AvahiServicePublisher::AvahiServicePublisher() = default;

// Queued calls hold their own copy of alive_, so they can test it without touching this object.
AvahiServicePublisher::~AvahiServicePublisher()
{
    *alive_ = false;
    delegate_ = nullptr;
    stop();
}

// Leaves the stored request and port_ alone, so reconnectLater can close and start again with the
// same service. Each pointer may be null.
void AvahiServicePublisher::closeClient()
{
    if (poll_) avahi_threaded_poll_stop(poll_);  // Avahi's thread has ended after this
    // Raised only after Avahi's thread has ended, since callbacks on that thread read it without a
    // lock of their own.
    ++generation_;
    if (client_) avahi_client_free(client_);  // frees the entry group too
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    client_ = nullptr;
    group_ = nullptr;
}

void AvahiServicePublisher::stop()
{
    closeClient();
    // Port 0 marks "nothing published": a reconnect already queued sees it and does not bring the
    // service back.
    port_ = 0;
}

void AvahiServicePublisher::publish(const std::string& domain, const std::string& type, const std::string& name,
                                    int port, const TxtRecord& txt)
{
    stop();
    domain_ = domain;
    type_ = type;
    // Kept apart from name_, which collisions rewrite. If "Desk" became "Desk #2", a reconnect
    // tries "Desk" again.
    requestedName_ = name;
    name_ = name;
    port_ = port;
    txt_ = txt;
    // Cleared here and not in startClient, so reconnects do not repeat the notice about a missing
    // daemon.
    failureReported_ = false;
    startClient();
}

void AvahiServicePublisher::startClient()
{
    // Must come before avahi_client_new, which can run clientCallback before it returns and set
    // this to true.
    everRunning_ = false;
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        reportFailure("Avahi: cannot make its event loop");
        return;
    }
    int error = 0;
    // No-fail: without a daemon the client waits for one (and reports CONNECTING) instead of
    // failing, so the service appears as soon as a daemon does.
    client_ = avahi_client_new(
        avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState s, void* self) { clientCallback(c, static_cast<int>(s), self); }, this,
        &error);
    if (!client_) {
        reportFailure(std::string("Avahi: ") + avahi_strerror(error));
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
        reportFailure("Avahi: cannot start its event loop");
        closeClient();
    }
}

// Closing waits for Avahi's thread to end, which a callback on that very thread cannot do, so the
// work is queued. Two requests from one client cause one reconnect: both carry generation 4, say,
// the first raises it to 5, and the second no longer matches.
void AvahiServicePublisher::reconnectLater()
{
    unsigned generation = generation_;
    auto alive = alive_;
    QMetaObject::invokeMethod(
        &context_,
        [this, alive, generation] {
            if (!*alive || generation != generation_ || port_ == 0) return;
            // A fresh client: the old one's entry group died with the daemon's connection.
            closeClient();
            name_ = requestedName_;
            startClient();
        },
        Qt::QueuedConnection);
}

void AvahiServicePublisher::clientCallback(AvahiClient* client, int state, void* self)
{
    auto* me = static_cast<AvahiServicePublisher*>(self);
    switch (static_cast<AvahiClientState>(state)) {
    case AVAHI_CLIENT_S_RUNNING:
        me->everRunning_ = true;
        me->createService(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name changes; the service is registered again once the client runs.
        if (me->group_) avahi_entry_group_reset(me->group_);
        break;
    case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            me->reconnectLater();  // the daemon went away: wait for the next one
            break;
        }
        me->reportFailure(std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)));
        break;
    case AVAHI_CLIENT_CONNECTING:
        // A client that has met the daemon is replaced, because its group is lost; one that never
        // has is kept waiting.
        if (me->everRunning_) {
            me->reconnectLater();
        } else if (!me->failureReported_) {
            // Publishing started without a daemon: said once; the client keeps waiting.
            me->failureReported_ = true;
            me->reportFailure("Avahi: the daemon is not running; the service is published when it starts");
        }
        break;
    }
}

void AvahiServicePublisher::groupCallback(AvahiEntryGroup* group, int state, void* self)
{
    auto* me = static_cast<AvahiServicePublisher*>(self);
    switch (static_cast<AvahiEntryGroupState>(state)) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        me->reportPublished();
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Someone else has the name: take the next alternative ("name #2", ...) and retry.
        char* alternative = avahi_alternative_service_name(me->name_.c_str());
        me->name_ = alternative;
        avahi_free(alternative);
        // Starts over with the new name; reportPublished later hands the delegate the name that
        // was finally accepted.
        me->createService(avahi_entry_group_get_client(group));
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        me->reportFailure(std::string("Avahi: ") +
                          avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

// Uses the client passed in, not client_, which is still unset when the callback runs inside
// avahi_client_new.
void AvahiServicePublisher::createService(AvahiClient* client)
{
    if (!group_) {
        group_ = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) { groupCallback(g, static_cast<int>(s), self); },
            this);
        if (!group_) {
            reportFailure(std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)));
            return;
        }
    } else {
        // Drops the entries of an earlier registration, so the same group can be filled again.
        avahi_entry_group_reset(group_);
    }
    // Avahi refuses an empty name; the platform's default is the computer's name.
    if (name_.empty()) {
        const char* host = avahi_client_get_host_name(client);
        name_ = host && *host ? host : "lumvara";
    }
    AvahiStringList* txt = nullptr;
    // Avahi's list grows at the front, so walking backwards keeps the order of txt_: for a, b it
    // adds b, then a before it.
    for (auto it = txt_.rbegin(); it != txt_.rend(); ++it)
        txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
    std::string type = withoutTrailingDot(type_);
    std::string domain = withoutTrailingDot(domain_);
    // Handles names already taken on this machine, found at once by the add; collisions on the
    // network arrive later in groupCallback.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int rc = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(), type.c_str(),
            domain.empty() ? nullptr : domain.c_str(), nullptr, static_cast<uint16_t>(port_), txt);
        if (rc == AVAHI_ERR_COLLISION) {
            char* alternative = avahi_alternative_service_name(name_.c_str());
            name_ = alternative;
            avahi_free(alternative);
            avahi_entry_group_reset(group_);
            continue;
        }
        if (rc < 0) {
            // A commit that succeeds only starts the registration; success is reported when the
            // group becomes established.
            reportFailure(std::string("Avahi: ") + avahi_strerror(rc));
        } else if ((rc = avahi_entry_group_commit(group_)) < 0) {
            reportFailure(std::string("Avahi: ") + avahi_strerror(rc));
        }
        break;
    }
    avahi_string_list_free(txt);
}

void AvahiServicePublisher::reportPublished()
{
    unsigned generation = generation_;
    auto alive = alive_;
    // Copied now, as name_ may change before the queued call runs.
    std::string domain = domain_, type = type_, name = name_;
    int port = port_;
    QMetaObject::invokeMethod(
        &context_,
        [this, alive, generation, domain, type, name, port] {
            // delegate_ is read at delivery, so a delegate replaced or cleared meanwhile is
            // respected.
            if (*alive && generation == generation_ && delegate_)
                delegate_->serviceDidPublish(domain, type, name, port);
        },
        Qt::QueuedConnection);
}

void AvahiServicePublisher::reportFailure(const std::string& error)
{
    unsigned generation = generation_;
    auto alive = alive_;
    std::string domain = domain_, type = type_, name = name_;
    QMetaObject::invokeMethod(
        &context_,
        [this, alive, generation, domain, type, name, error] {
            if (*alive && generation == generation_ && delegate_)
                delegate_->serviceDidNotPublish(domain, type, name, error);
        },
        Qt::QueuedConnection);
}
