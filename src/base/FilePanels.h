#pragma once
// The open and save panels, as the logic of any subsystem asks for them (show files, IP-list
// files), and the URL form in which a chosen path is logged.

#include <optional>
#include <string>

// Both panels are modal: while one is up the Scheduler's modal depth is raised. They list
// only files with the given extension (without the dot); the save panel adds it to a chosen
// name that lacks it. None when the panel ends with anything but OK.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    virtual std::optional<std::string> runOpenPanel(const std::string& extension) = 0;
    virtual std::optional<std::string> runSavePanel(const std::string& extension) = 0;
};

// The absolute file URL of a path, as the log shows it: bytes outside the unreserved set and
// the path's own punctuation are percent-encoded.
std::string fileURLText(const std::string& path);
