#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go to a temporary
// file in the same folder, which is flushed to disk and then renamed over the target, and
// the folder itself is flushed so the rename survives a power cut.

#include <string>
#include <string_view>

// Outcome of a file operation: an empty message means success.
struct FileStatus {
    std::string error;
    bool ok() const { return error.empty(); }
    static FileStatus success() { return {}; }
    static FileStatus failure(std::string message) { return FileStatus{std::move(message)}; }
};

// Replaces `path` with `bytes` atomically. A new file gets mode 0644 (less the umask), a
// replaced one keeps its mode. On failure the previous file is left untouched and the
// message names the path and the system's reason.
FileStatus writeFileAtomically(const std::string& path, std::string_view bytes);

// Appends `bytes` to the end of `path`, creating the file (mode 0644 less the umask) when it
// cannot be opened as it is. Not atomic: for logs, where a lost line is acceptable.
FileStatus appendToFile(const std::string& path, std::string_view bytes);

// Reads a whole regular file without ever waiting on it: folders, FIFOs, sockets and devices
// (a path an operator chose by mistake) are refused at once, and so are files larger than
// maxBytes.
struct FileContents {
    std::string bytes;
    std::string error;     // empty on success
    bool missing = false;  // the file does not exist (error is set too)
    bool ok() const { return error.empty(); }
};
FileContents readWholeFile(const std::string& path, std::size_t maxBytes = 64u * 1024u * 1024u);

// Creates the folder and its parents (mode 0700 for new ones). Existing folders are fine.
FileStatus makeDirectories(const std::string& path);

// The folder a path names its file in: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path);
