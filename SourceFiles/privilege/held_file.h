#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace Kavrel::Privilege {

// The one way root reads a file that others might influence (offline
// bundles, the settings file, the organisation's CA, an archive's
// install.sh): an anchor directory is opened once, every level below it
// through its parent's descriptor without following a link, and what is
// checked (type, owner, mode) is the descriptor that is then read, hashed
// or copied. A path is never opened a second time.

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);
    // Closes now, reporting whether the kernel accepted the close.
    bool Close();

private:
    int fd_;
};

// Why info (of what, a name for the message) may have been written by
// someone other than root or the running account: another owner, or write
// access for group or others (an ACL granting more shows in the group bits). A root-owned sticky directory (/tmp) passes:
// others may add entries there but not rename or remove root's. Empty when
// nobody else could have written it.
std::string WrittenByOthers(const struct stat& info, const std::string& what);

// An absolute directory, opened from "/" one level at a time without
// following a link.
struct Anchor {
    Fd fd;
    std::filesystem::path path;
    // Empty when no directory from "/" down to the anchor could be changed
    // by anyone but root (or the running account); otherwise the first one
    // that could, and why.
    std::string chainFault;
};
std::optional<Anchor> OpenAnchor(const std::filesystem::path& dir, std::string* why);

// A regular file below an anchor, each level opened through its parent
// without following a link (a FIFO or device in its place does not hold the
// open, and is refused).
struct HeldFile {
    Fd fd;
    struct stat info {};
    // As Anchor::chainFault, for the directories below the anchor and the
    // file itself.
    std::string ownerFault;
};
// why names the part of relative at fault ("files/a.deb: a symbolic link").
std::optional<HeldFile> OpenBelow(int anchor, const std::filesystem::path& relative,
                                  std::string* why);

// The file at an absolute path, refused unless it, its directory and every
// directory above are root's (or the running account's) alone.
std::optional<HeldFile> OpenRootFile(const std::filesystem::path& file, std::string* why);

// The rest of fd's content; nothing, with why, past maxBytes or on a read
// error.
std::optional<std::string> ReadAll(int fd, std::size_t maxBytes, std::string* why);

// Copies fd from its start into a new file name in directory dir (created
// exclusively, never through a link, mode set as given); returns the
// lower-case hex SHA-256 of what was copied and its size.
struct Copied {
    std::string sha256;
    long long bytes = 0;
};
std::optional<Copied> CopyInto(int fd, int dir, const std::string& name, mode_t mode,
                               std::string* why);

// The directory relative below anchor, each level opened through its parent
// without following a link and created (mode, set as given) where missing.
// why names the part at fault.
std::optional<Fd> OpenOrMakeBelow(int anchor, const std::filesystem::path& relative, mode_t mode,
                                  std::string* why);

// Replaces name in dir with text: written to a new temporary name beside it
// (mode set as given), synced, renamed over name and the directory synced,
// so that a reader sees the old file or the new one and never half of
// either. What stands at name is the caller's to have checked.
bool ReplaceFile(int dir, const std::string& name, const std::string& text, mode_t mode,
                 std::string* why);

// The lower-case hex SHA-256 of fd's content from its start; empty on a
// read error.
std::string Sha256Of(int fd);

}  // namespace Kavrel::Privilege
