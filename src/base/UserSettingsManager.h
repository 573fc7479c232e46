#pragma once
// The operator's nine user settings, stored as one dictionary under the user default
// "UserSettings". Loaded once when the store is made; setters change only the running
// values; saveSettings() writes all nine back.
//
// The engine reads some of these on its audio threads, so every value is an atomic word
// (relaxed: each is an independent setting, read at the reader's next use).

#include <atomic>
#include <cstdint>
#include <string>

class Defaults;

class UserSettingsManager {
public:
    // The program's store, on Defaults::standardUserDefaults(); made on first use, once.
    static UserSettingsManager& sharedInstance();

    // A store on any defaults (tests); loads from it at once.
    explicit UserSettingsManager(Defaults& defaults);
    UserSettingsManager(const UserSettingsManager&) = delete;
    UserSettingsManager& operator=(const UserSettingsManager&) = delete;

    bool soloOn() const { return soloOn_.load(std::memory_order_relaxed); }
    void setSoloOn(bool v) { soloOn_.store(v, std::memory_order_relaxed); }
    bool debugTextOn() const { return debugTextOn_.load(std::memory_order_relaxed); }
    void setDebugTextOn(bool v) { debugTextOn_.store(v, std::memory_order_relaxed); }
    bool disableAllWarnings() const { return disableAllWarnings_.load(std::memory_order_relaxed); }
    void setDisableAllWarnings(bool v) { disableAllWarnings_.store(v, std::memory_order_relaxed); }
    bool rfRecover() const { return rfRecover_.load(std::memory_order_relaxed); }
    void setRfRecover(bool v) { rfRecover_.store(v, std::memory_order_relaxed); }

    std::int32_t warningSensitivity() const { return warningSensitivity_.load(std::memory_order_relaxed); }
    void setWarningSensitivity(std::int32_t v) { warningSensitivity_.store(v, std::memory_order_relaxed); }
    std::int32_t lowSensitivity() const { return lowSensitivity_.load(std::memory_order_relaxed); }
    void setLowSensitivity(std::int32_t v) { lowSensitivity_.store(v, std::memory_order_relaxed); }
    std::int32_t rfThreshold() const { return rfThreshold_.load(std::memory_order_relaxed); }
    void setRfThreshold(std::int32_t v) { rfThreshold_.store(v, std::memory_order_relaxed); }
    std::int32_t batThreshold() const { return batThreshold_.load(std::memory_order_relaxed); }
    void setBatThreshold(std::int32_t v) { batThreshold_.store(v, std::memory_order_relaxed); }
    // 0 mono sum, 1 left and right of the monitor mix; read by the audio input thread.
    std::int32_t streamingMode() const { return streamingMode_.load(std::memory_order_relaxed); }
    void setStreamingMode(std::int32_t v) { streamingMode_.store(v, std::memory_order_relaxed); }

    // Writes all nine values under "UserSettings" and synchronizes the defaults; false when
    // the file could not be written (the running values stay as they are).
    bool saveSettings();
    // The file the settings are saved to, for the operator's alert when saving fails.
    const std::string& filePath() const;

private:
    void load();

    Defaults& defaults_;
    std::atomic<bool> soloOn_{true};
    std::atomic<bool> debugTextOn_{false};
    std::atomic<bool> disableAllWarnings_{false};
    std::atomic<bool> rfRecover_{true};
    std::atomic<std::int32_t> warningSensitivity_{1};
    std::atomic<std::int32_t> lowSensitivity_{0};
    std::atomic<std::int32_t> rfThreshold_{50};
    std::atomic<std::int32_t> batThreshold_{30};
    std::atomic<std::int32_t> streamingMode_{0};
};
