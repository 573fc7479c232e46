#include "support/strips/StripFakes.h"

std::vector<std::string> RecordingClients::commands() const {
    std::vector<std::string> out;
    for (const Value& v : sent) out.push_back(v.get("Command").stringValue());
    return out;
}
