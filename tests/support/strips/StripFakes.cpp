/*
 * Edits the port tables before calling the devices-changed handler, so a handler that lists ports
 * sees the new state.
 */
#include "support/strips/StripFakes.h"

void FakeMidiPort::plug(const std::string& destination, const std::string& source)
{
    if (!destination.empty()) destinationPorts.push_back(destination);
    if (!source.empty()) sourcePorts.push_back(source);
    if (changed_) changed_();
}

void FakeMidiPort::unplug(const std::string& destination, const std::string& source)
{
    // Removes every entry with this name, duplicates included.
    std::erase(destinationPorts, destination);
    std::erase(sourcePorts, source);
    if (changed_) changed_();
}
