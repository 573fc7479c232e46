/*
 * Replaces, appends to and reads whole files and creates folder paths through POSIX calls,
 * reporting a failed call in the returned value. A replacement goes to a temporary file in the
 * target's folder, is flushed and then renamed over the target, so a reader finds either the old
 * contents or the new, not a mixture. Appending writes straight into the file and has no such
 * guarantee.
 */
#include "base/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string reason(int err) { return std::strerror(err); }

// Loops because write() may take only part of the bytes; an interrupted call is repeated. On
// failure err holds the errno, and some bytes may already be written.
bool writeAll(int fd, std::string_view bytes, int& err)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FileStatus writeFileAtomically(const std::string& path, std::string_view bytes)
{
    if (path.empty()) return FileStatus::failure("cannot write a file without a path");
    const std::string folder = folderOf(path);

    // A unique name beside the target; O_EXCL makes sure nobody else's file is reused, and
    // the kernel applies the umask to the new file's mode.
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a name collision is worth another try, with the next counter value; any other error
        // would meet the next name too.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return FileStatus::failure("cannot create a temporary file beside " + path + ": " + reason(errno));

    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);

    int err = 0;
    bool good = writeAll(fd, bytes, err);
    // Flush before the rename: otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (good && ::fsync(fd) != 0) {
        err = errno;
        good = false;
    }
    // The descriptor is closed in every case, but a close error counts only if nothing failed
    // earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && good) {
        err = errno;
        good = false;
    }
    if (!good) {
        ::unlink(tmp.c_str());
        return FileStatus::failure("cannot write " + path + ": " + reason(err));
    }
    // The temporary file sits in the same folder, hence normally on the same file system, which
    // rename() needs to swap the name in one step.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved before unlink(), which may overwrite errno.
        err = errno;
        ::unlink(tmp.c_str());
        return FileStatus::failure("cannot replace " + path + ": " + reason(err));
    }
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // The file is in place; a folder that cannot be flushed only weakens durability.
        ::fsync(dfd);
        ::close(dfd);
    }
    return FileStatus::success();
}

FileStatus appendToFile(const std::string& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        // Not there (or not openable as it is): make an empty one and try once more.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return FileStatus::failure("cannot open " + path + ": " + reason(errno));
    }
    int err = 0;
    const bool good = writeAll(fd, bytes, err);
    ::close(fd);
    if (!good) return FileStatus::failure("cannot write " + path + ": " + reason(err));
    return FileStatus::success();
}

FileContents readWholeFile(const std::string& path, std::size_t maxBytes)
{
    FileContents out;
    // O_NONBLOCK: opening a FIFO (or a device) for reading would otherwise wait for a writer
    // forever and freeze whoever asked. Only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Lets the caller tell a file that does not exist from one that cannot be opened.
        out.missing = (errno == ENOENT);
        out.error = "cannot open " + path + ": " + reason(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = "cannot read " + path + ": " + reason(errno);
        ::close(fd);
        return out;
    }
    // Checked on the open descriptor, so the answer concerns the very file that is read below.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        out.error = "cannot read " + path + (S_ISDIR(st.st_mode) ? ": it is a folder" : ": it is not a regular file");
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = "cannot read " + path + ": " + reason(errno);
            out.bytes.clear();
            break;
        }
        if (n == 0) break;
        // Tested before appending, so out.bytes never exceeds maxBytes; a file of exactly maxBytes
        // is accepted. On this or a read error the partial contents are dropped.
        if (out.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            out.error = "cannot read " + path + ": the file is larger than " + std::to_string(maxBytes) + " bytes";
            out.bytes.clear();
            break;
        }
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

FileStatus makeDirectories(const std::string& path)
{
    if (path.empty()) return FileStatus::failure("cannot create a folder without a path");
    std::string partial;
    std::size_t pos = 0;
    // Creates each prefix in turn: "/a/b" gives an empty prefix, which is skipped, then "/a", then
    // "/a/b". New folders are open to the owner only.
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;  // leading slash
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return FileStatus::failure("cannot create the folder " + partial + ": " + reason(errno));
        }
    }
    struct stat st {};
    // EEXIST above also covers a plain file of that name, so the final path must still prove to be
    // a folder.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FileStatus::failure("cannot create the folder " + path + ": a file of that name is in the way");
    return FileStatus::success();
}

std::string folderOf(const std::string& path)
{
    // "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", so the result is never empty
    // and can be opened as a folder.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
