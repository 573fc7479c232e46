#pragma once
// The application shell's ports over the program's real stores: show files as XML property
// lists, the user defaults and the user settings.

#include "app/AppPorts.h"

class Defaults;
class UserSettingsManager;

class PlistShowFileStore : public ShowFileStore {
public:
    // None when the file is missing or not a property list (the reason is logged).
    std::optional<Value> read(const std::string& path) override;
    // Atomic; false (and logged) when it could not be written.
    bool write(const std::string& path, const Value& root) override;
};

class DefaultsAdapter : public DefaultsStore {
public:
    explicit DefaultsAdapter(Defaults& defaults) : defaults_(defaults) {}
    Value object(const std::string& key) const override;
    void setObject(const std::string& key, const Value& value) override;
    bool synchronize() override;

private:
    Defaults& defaults_;
};

class UserSettingsAdapter : public ControllerSettings {
public:
    explicit UserSettingsAdapter(const UserSettingsManager& settings) : settings_(settings) {}
    bool soloOn() const override;
    std::int32_t streamingMode() const override;
    bool disableAllWarnings() const override;

private:
    const UserSettingsManager& settings_;
};
