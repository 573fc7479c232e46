/*
 * Keeps a list of observers and calls those whose name and sender filters match a posting.
 * Delivery is synchronous: post() returns after the last observer has run.
 */
#include "HVAudio/HVAudioNotificationCenter.h"

#include <algorithm>

HVAudioNotificationCenter& HVAudioNotificationCenter::defaultCenter()
{
    // Not deleted, so it can still be used while static objects are destroyed at exit.
    static HVAudioNotificationCenter* center = new HVAudioNotificationCenter;
    return *center;
}

std::uint64_t HVAudioNotificationCenter::addObserver(const std::string& name, const void* object, Observer fn)
{
    const std::uint64_t token = next_++;
    entries_.push_back({token, name, object, std::move(fn)});
    return token;
}

void HVAudioNotificationCenter::removeObserver(std::uint64_t token)
{
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; }),
                   entries_.end());
}

void HVAudioNotificationCenter::post(const std::string& name, const void* object)
{
    // Tokens are gathered first because observers may change entries_, which would invalidate
    // iterators; observers added during this posting wait for the next one.
    std::vector<std::uint64_t> tokens;
    for (const Entry& e : entries_) {
        if ((e.name.empty() || e.name == name) && (!e.object || e.object == object)) tokens.push_back(e.token);
    }
    for (std::uint64_t t : tokens) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == t; });
        if (it == entries_.end()) continue;
        Observer fn = it->fn;  // a copy: the observer may remove itself
        fn(name, object);
    }
}
