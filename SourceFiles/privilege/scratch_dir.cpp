/*
 * Makes and removes private work directories below a root-owned cache directory, and takes files
 * out of directories through held descriptors. ScratchDir::Create checks the root and then the
 * area with EnsureRootOwnedDirectory before making a fresh directory in it, and the destructor
 * deletes that directory with RemoveTree. OpenFileBelow and CopyBuiltPackages rely on OpenBelow,
 * so each level is opened without following a link and only regular files are accepted. Most
 * failures are worded by Why as "path: reason".
 */
#include "privilege/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "privilege/command_line.h"
#include "privilege/held_file.h"

namespace Kavrel::Privilege {
namespace {

std::string Why(const std::filesystem::path& path, const std::string& what) {
    return path.string() + ": " + what;
}

std::string Errno() {
    return std::strerror(errno);
}

// Each level is opened relative to its parent and never through a link, so
// a directory swapped for a link meanwhile is removed as a link.
bool RemoveAt(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Not a directory, or a link: the name itself is unlinked. A name that is already gone counts
    // as removed. A directory that could not be opened fails at unlinkat too, and so gives false.
    if (fd < 0)
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    // From here the listing owns fd, and closedir closes it; only when fdopendir fails must fd be
    // closed by hand.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    bool removed = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        // RemoveAt stands before "&& removed", so the remaining entries are still removed after
        // one has failed.
        if (child != "." && child != "..")
            removed = RemoveAt(::dirfd(listing), child.c_str()) && removed;
    }
    ::closedir(listing);
    // The directory must be empty by now, hence the order. It is tried even after a failure
    // inside, but the result is then false.
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

}  // namespace

bool RemoveTree(const std::filesystem::path& dir) {
    // A bare name such as "work" has no parent part, so it is looked up in the current directory.
    const std::filesystem::path parent = dir.parent_path().empty() ? "." : dir.parent_path();
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool removed = RemoveAt(fd, dir.filename().c_str());
    ::close(fd);
    return removed;
}

const std::filesystem::path& ScratchDir::Root() {
    static const std::filesystem::path root("/var/cache/orvant-installer");
    return root;
}

bool EnsureRootOwnedDirectory(const std::filesystem::path& dir, std::string* error) {
    const auto fail = [&](const std::string& what) {
        if (error)
            *error = Why(dir, what);
        return false;
    };
    // An existing entry is accepted at this point and judged below by the same checks as a new
    // one.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot be created: " + Errno());
    struct stat info {};
    // lstat, so that a link to a directory is seen as a link and refused as "is not a directory".
    if (::lstat(dir.c_str(), &info) != 0)
        return fail("cannot be examined: " + Errno());
    if (!S_ISDIR(info.st_mode))
        return fail("is not a directory");
    if (info.st_uid != 0)
        return fail("does not belong to root");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return fail("may be written by others");
    return true;
}

std::unique_ptr<ScratchDir> ScratchDir::Create(const std::string& area, std::string* error) {
    const std::filesystem::path parent = Root() / area;
    // The order matters: mkdir makes one level only, so the root must exist first, and the area is
    // trustworthy only below a root nobody else can write to.
    if (!EnsureRootOwnedDirectory(Root(), error) || !EnsureRootOwnedDirectory(parent, error))
        return nullptr;
    std::string pattern = (parent / "XXXXXX").string();
    // mkdtemp replaces the X's within pattern itself and makes the directory with mode 0700, so
    // pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) {
        if (error)
            *error = Why(parent, "no fresh directory: " + Errno());
        return nullptr;
    }
    return std::unique_ptr<ScratchDir>(new ScratchDir(pattern));
}

ScratchDir::~ScratchDir() {
    // The result is dropped, as a destructor has nobody to report it to; whatever could not be
    // removed stays on disk.
    RemoveTree(path_);
}

int OpenFileBelow(const std::filesystem::path& dir, const std::filesystem::path& member,
                  std::string* error) {
    const Fd anchor(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!anchor.Valid()) {
        if (error)
            *error = Why(dir, "cannot be opened: " + Errno());
        return -1;
    }
    std::string why;
    std::optional<HeldFile> held = OpenBelow(anchor.Get(), member, &why);
    // Released from the HeldFile, which would otherwise close it on return; the caller must close
    // the descriptor.
    if (held)
        return held->fd.Release();
    if (error) {
        // "part: reason" as "\"part\" is reason".
        const auto colon = why.find(": ");
        // "files/a.deb: a symbolic link" is cut into "files/a.deb" and "a symbolic link" and
        // becomes "\"files/a.deb\" is a symbolic link". Reasons that begin with "cannot" go
        // without the "is".
        const std::string part = why.substr(0, colon);
        std::string reason = colon == std::string::npos ? why : why.substr(colon + 2);
        if (reason == "missing")
            reason = "cannot be opened: " + std::string(std::strerror(ENOENT));
        *error = "\"" + part + "\" " +
                 (reason.rfind("cannot", 0) == 0 ? reason : "is " + reason);
    }
    return -1;
}

// Returns the paths of the copies in target. After a failure the list is empty, though files
// copied before it stay in target.
std::vector<std::filesystem::path> CopyBuiltPackages(const std::filesystem::path& dir,
                                                     const std::filesystem::path& target,
                                                     std::string* error) {
    std::vector<std::filesystem::path> copies;
    const auto fail = [&](const std::filesystem::path& where, const std::string& what) {
        if (error)
            *error = Why(where, what);
        return std::vector<std::filesystem::path>();
    };
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return fail(dir, "cannot be opened: " + Errno());
    DIR* listing = ::fdopendir(dirFd);
    if (!listing) {
        ::close(dirFd);
        return fail(dir, "cannot be listed: " + Errno());
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // "a.pkg.tar.zst" is taken and ".a.pkg.tar.zst" is not. The find comes first, so front()
        // is never asked of an empty name.
        if (name.find(".pkg.tar") != std::string::npos && name.front() != '.')
            names.push_back(name);
    }
    std::string problem;
    // Opened once for all copies, so every file lands in this same directory even if the path is
    // changed meanwhile.
    const Fd into(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!into.Valid())
        problem = Why(target, "cannot be opened: " + Errno());
    for (const std::string& name : names) {
        if (!problem.empty())
            break;
        std::string why;
        // Opened through the directory that was listed, not through its path again, so listing
        // must stay open until the loop ends.
        const std::optional<HeldFile> from = OpenBelow(::dirfd(listing), name, &why);
        if (!from) {
            problem = Why(dir / name, "is not a regular file");
            break;
        }
        if (!CopyInto(from->fd.Get(), into.Get(), name, 0644, &why)) {
            problem = Why(target / name, "cannot be written: " + why);
            break;
        }
        copies.push_back(target / name);
    }
    ::closedir(listing);
    if (!problem.empty()) {
        if (error)
            *error = problem;
        return {};
    }
    // An empty list without a problem is still worth a message, so that the caller can tell the
    // user why nothing came back.
    if (copies.empty() && error)
        *error = Why(dir, "holds no built package");
    return copies;
}

}  // namespace Kavrel::Privilege
