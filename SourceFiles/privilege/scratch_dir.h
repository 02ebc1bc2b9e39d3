#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Kavrel::Privilege {

// A fresh, empty directory that only root may write to, outside every
// user's home; removed with this object. Archives are unpacked and packages
// built in one of these, never in a place a user could have prepared.
class ScratchDir {
public:
    // Where every scratch directory lives: "/var/cache/orvant-installer".
    static const std::filesystem::path& Root();

    // A new directory under Root()/area; nothing, with the reason in error,
    // when Root() or the area is not a root-owned directory others cannot
    // write to.
    static std::unique_ptr<ScratchDir> Create(const std::string& area, std::string* error);

    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Removes dir and everything in it without following a link at any depth,
// whatever another account does inside it meanwhile.
bool RemoveTree(const std::filesystem::path& dir);

// Makes dir (a path without links) a root-owned directory that only root
// may write to, creating it when missing; false with the reason otherwise.
bool EnsureRootOwnedDirectory(const std::filesystem::path& dir, std::string* error);

// The regular file at member, a relative path below dir, opened read-only
// without following a link at any level; -1 otherwise, with the part of
// member at fault and why in error ("\"a/install.sh\" is a symbolic link").
// The caller closes the descriptor.
int OpenFileBelow(const std::filesystem::path& dir, const std::filesystem::path& member,
                  std::string* error);

// The regular files directly in dir whose names match the suffix pattern
// (".pkg.tar" followed by anything), opened without following links and
// copied into target (a root-only directory); returns the copies.
std::vector<std::filesystem::path> CopyBuiltPackages(const std::filesystem::path& dir,
                                                     const std::filesystem::path& target,
                                                     std::string* error);

}  // namespace Kavrel::Privilege
