#include "base/UserSettingsManager.h"

#include "base/Defaults.h"
#include "base/Value.h"

namespace {
const char* const kUserSettingsKey = "UserSettings";
}

UserSettingsManager& UserSettingsManager::sharedInstance()
{
    // Made once even when the first caller is not the main thread; never destroyed, since
    // an audio thread may still read it while the process exits.
    static UserSettingsManager* shared = new UserSettingsManager(Defaults::standardUserDefaults());
    return *shared;
}

UserSettingsManager::UserSettingsManager(Defaults& defaults) : defaults_(defaults) { load(); }

void UserSettingsManager::load()
{
    const Value record = defaults_.object(kUserSettingsKey);
    if (record.isDictionary()) {
        // An absent key reads as NO or 0, except the three below that keep their defaults.
        setDisableAllWarnings(record.get("disableAllWarnings").boolValue());
        setSoloOn(record.get("soloOn").boolValue());
        setDebugTextOn(record.get("debugTextOn").boolValue());
        setWarningSensitivity(record.get("warningSensitivity").intValue());
        setLowSensitivity(record.get("lowSensitivity").intValue());
        if (const Value* v = record.find("rfRecover")) setRfRecover(v->boolValue());
        if (const Value* v = record.find("rfThreshold")) setRfThreshold(v->intValue());
        if (const Value* v = record.find("batThreshold")) setBatThreshold(v->intValue());
        setStreamingMode(record.get("streamingMode").intValue());
    }
    // The counters on the strips are a diagnostic aid; each run starts without them.
    setDebugTextOn(false);
}

bool UserSettingsManager::saveSettings()
{
    Value record = Value::dictionary(
        {
            {"soloOn", Value(soloOn())},
            {"debugTextOn", Value(debugTextOn())},
            {"warningSensitivity", Value(warningSensitivity())},
            {"lowSensitivity", Value(lowSensitivity())},
            {"streamingMode", Value(streamingMode())},
            {"disableAllWarnings", Value(disableAllWarnings())},
            {"rfRecover", Value(rfRecover())},
            {"rfThreshold", Value(rfThreshold())},
            {"batThreshold", Value(batThreshold())},
        },
        true);
    defaults_.set(kUserSettingsKey, std::move(record));
    return defaults_.synchronize();
}

const std::string& UserSettingsManager::filePath() const { return defaults_.path(); }
