#pragma once
// Rows of the channel I/O table as the main window's controller hands them in: channel n
// named "Ch n", only channel 1 enabled, gains "0.0" and pans "0", no group, no receiver;
// and the nine default groups.

#include "base/Value.h"

#include <string>
#include <vector>

namespace tablerows {

inline Value channels(int count, const std::vector<std::string>& receivers = {})
{
    Value::List receiverNames{Value("No device")};
    for (const std::string& r : receivers) receiverNames.emplace_back(r);
    Value::List groupNames{Value("None")};
    for (int g = 1; g <= 8; ++g) groupNames.emplace_back("Gr " + std::to_string(g));
    Value::List rows;
    for (int n = 1; n <= count; ++n) {
        rows.push_back(
            Value::dictionary({{"channelNumber", Value(n < 10 ? "0" + std::to_string(n) : std::to_string(n))},
                               {"channelName", Value("Ch " + std::to_string(n))},
                               {"channelEnabled", Value(n == 1)},
                               {"detectionDisabled", Value(false)},
                               {"rfDisabled", Value(false)},
                               {"channelGain", Value("0.0")},
                               {"channelPan", Value("0")},
                               {"groupNames", Value::array(groupNames, true)},
                               {"deviceNames", Value::array(receiverNames, true)},
                               {"deviceName", Value("No device")}},
                              true));
    }
    return Value::array(std::move(rows), true);
}

inline Value groups()
{
    Value::List rows;
    rows.push_back(Value::dictionary({{"groupName", Value("None")}}, true));
    for (int g = 1; g <= 8; ++g)
        rows.push_back(Value::dictionary({{"groupName", Value("Gr " + std::to_string(g))}}, true));
    return Value::array(std::move(rows), true);
}

}  // namespace tablerows
