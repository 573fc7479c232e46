#pragma once
// Named notifications of the audio package (the player's state changes), posted with the
// sending object and observed by name and sender. Main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HVAudioNotificationCenter {
public:
    using Observer = std::function<void(const std::string& name, const void* object)>;

    static HVAudioNotificationCenter& defaultCenter();

    // An empty name observes every notification; a null object observes every sender.
    // Returns a token for removeObserver (never 0).
    std::uint64_t addObserver(const std::string& name, const void* object, Observer fn);
    void removeObserver(std::uint64_t token);
    // Calls the matching observers in the order they were added. An observer may add or
    // remove observers; a removed one is not called any more.
    void post(const std::string& name, const void* object);

private:
    struct Entry {
        std::uint64_t token;
        std::string name;
        const void* object;
        Observer fn;
    };
    std::vector<Entry> entries_;
    std::uint64_t next_ = 1;
};
