#pragma once
// The show: one channel entry per input channel, the named groups and the output pair of the
// monitor mix. These are the plain rules over the show's dictionaries; ViewController owns
// the current show and applies them.

#include "base/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace showkeys {
inline constexpr const char* chanList = "chanList";
inline constexpr const char* groupList = "groupList";
inline constexpr const char* outputChannel = "outputChannel";
inline constexpr const char* inputDeviceUID = "inputDeviceUID";
inline constexpr const char* outputDeviceUID = "outputDeviceUID";

inline constexpr const char* channelNumber = "channelNumber";
inline constexpr const char* channelName = "channelName";
inline constexpr const char* channelEnabled = "channelEnabled";
inline constexpr const char* detectionDisabled = "detectionDisabled";
inline constexpr const char* rfDisabled = "rfDisabled";
inline constexpr const char* channelGain = "channelGain";
inline constexpr const char* channelPan = "channelPan";
inline constexpr const char* groupIndex = "groupIndex";
inline constexpr const char* groupNames = "groupNames";
inline constexpr const char* deviceName = "deviceName";
inline constexpr const char* deviceNames = "deviceNames";
inline constexpr const char* channelSoloed = "channelSoloed";

inline constexpr const char* groupName = "groupName";
}  // namespace showkeys

// At most this many entries may be enabled or soloed at a time (the display positions).
inline constexpr int kMaxDisplayedChannels = 64;
// No real show comes near this (the default show has 9 groups); every group becomes a
// button and a line of every client's set-up, so a file beyond it is refused.
inline constexpr int kMaxGroups = 256;

namespace show {

// Nine groups: "None", then "Gr 1" to "Gr 8".
Value defaultGroupList();
// One entry per input channel 1..inputs (none when inputs <= 0); only channel 1 enabled.
Value defaultChannelList(int inputs);

// "01".."09", then "10", "11", ...
std::string channelNumberText(int n);

// Channel index (0-based) of an entry: the integer value of its channelNumber minus one.
std::int32_t channelIndexOf(const Value& entry);
// An entry counts towards the limit when enabled or soloed.
bool isEnabledOrSoloed(const Value& entry);
int enabledOrSoloedCount(const Value& chanList);

// Stable ascending sort by the integer value of channelNumber.
void sortByChannelNumber(Value::List& entries);

// The group numbers named by the entries (absent groupIndex counts as 0).
std::vector<std::int32_t> usedGroupNumbers(const Value& chanList);

// Alert texts.
std::string channelAmountAlert(int inFile, int available);
std::string tooManyEnabledAlert(int inFile);
std::string tooManyGroupsAlert(int inFile);
std::string outputPairAlert(int pair, int outputs);
std::string unreadableFileAlert();
std::string badChannelNumbersAlert(int available);

// Result of checking a show dictionary read from a file against the current devices.
struct OpenResult {
    bool accepted = false;
    std::vector<std::string> alerts;  // shown in this order, whether accepted or not
    Value chanList;                   // accepted: mutable copies, sorted by channelNumber
    Value groupList;                  // accepted: mutable copies, in file order
    std::int32_t outputChannel = 0;   // accepted: the pair to use (0 after the pair alert)
};

// `file` is the root read from the file, or nullopt when it could not be read at all.
// `inputs` and `outputs` are the devices' channel counts.
OpenResult checkShowFile(const std::optional<Value>& file, int inputs, int outputs);

// The show as one dictionary for a file; absent UIDs are left out.
Value showDictionary(const Value& chanList, const Value& groupList, std::int32_t outputChannel,
                     const std::optional<std::string>& inputUID, const std::optional<std::string>& outputUID);

// Group button geometry inside a group view of width W and height H, for G group entries:
// button g (1-based) sits at x = (g - 1) * w, y = 5, size (w, H - 10), w = W / (G - 1).
// The frame is symmetric in y, so it is the same in either coordinate convention.
struct Frame {
    double x = 0, y = 0, w = 0, h = 0;
};
Frame groupButtonFrame(int g, int groupCount, double viewWidth, double viewHeight);

}  // namespace show
