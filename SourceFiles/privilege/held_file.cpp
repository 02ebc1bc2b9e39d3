/*
 * Reaches files and directories one path level at a time, each opened through its parent's
 * descriptor with links refused, then reads, hashes, copies or writes through the descriptors it
 * holds. OpenAnchor walks an absolute directory down from "/"; OpenBelow and OpenOrMakeBelow go on
 * from such a descriptor; OpenRootFile joins the first two and turns a recorded owner or mode
 * fault into a refusal. ReadAll, CopyInto and Sha256Of take content through ReadFromStart, so one
 * descriptor can serve them in turn. Failure is an empty or false result, with the reason in why
 * where the function takes one and the caller passed a pointer.
 */
#include "privilege/held_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "privilege/command_line.h"

namespace Kavrel::Privilege {
namespace {

std::string Errno(int error) {
    return std::strerror(error);
}

std::string Mode(mode_t mode) {
    // The mask leaves at most four octal digits, so text has room to spare: st_mode 0100664 loses
    // its file type bits and prints as "0664", a sticky directory as "1777".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// One level below parent, never through a link; a FIFO or device in a
// file's place must not hold the open (O_NONBLOCK, cleared afterwards).
int OpenLevel(int parent, const std::string& name, bool directory, std::string* why) {
    const int fd = ::openat(parent, name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                                (directory ? O_DIRECTORY : O_NONBLOCK));
    if (fd >= 0)
        return fd;
    // Saved first, because the fstatat below may overwrite errno.
    const int error = errno;
    struct stat info {};
    // The open's own error does not tell a link apart: with O_DIRECTORY and O_NOFOLLOW a link can
    // fail as ENOTDIR, just as a plain file does. So the name itself is examined, without
    // following it. This only words the message; the open has already been refused.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        *why = "a symbolic link";
    else if (error == ENOENT)
        *why = "missing";
    else if (error == ENOTDIR)
        *why = "not a directory";
    else
        *why = "cannot be opened: " + Errno(error);
    return -1;
}

// A SHA-256 in progress. ok_ turns false at the first OpenSSL failure and stays so, which lets
// callers Add chunk after chunk unchecked and learn of the failure once, as an empty Hex().
class Digest {
public:
    Digest() : context_(EVP_MD_CTX_new()) {
        ok_ = context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
    }
    ~Digest() { EVP_MD_CTX_free(context_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void Add(const char* data, std::size_t size) {
        ok_ = ok_ && EVP_DigestUpdate(context_, data, size) == 1;
    }
    // Finalises the context, so it is the last call on a Digest: no Add may follow it.
    std::string Hex() {
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_, sum, &length) != 1)
            return {};
        static const char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // High half of the byte first: 0xa7 gives index 10, "a", then index 7, "7". The 32
            // bytes of a SHA-256 make 64 characters.
            out += kHex[sum[i] >> 4];
            out += kHex[sum[i] & 0xf];
        }
        return out;
    }

private:
    EVP_MD_CTX* context_;
    bool ok_ = false;
};

// Reads fd to its end from offset 0, handing every chunk to take; false on
// a read error or when take refuses.
template <typename Take>
bool ReadFromStart(int fd, Take take) {
    // A file of 70000 bytes typically arrives as 65536 and then 4464 bytes, and a read of 0 ends
    // it. take must cope with chunks of any size from 1 up to the buffer's.
    char buffer[65536];
    for (off_t at = 0;;) {
        // pread leaves the descriptor's own offset alone, so a file that was hashed or read before
        // is still taken from its first byte.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!take(buffer, std::size_t(got)))
            return false;
        at += got;
    }
}

}  // namespace

// Closes what was held before taking fd. Move assignment passes other.Release() here, so moving an
// Fd onto itself keeps the descriptor: fd_ is already -1 when this runs.
void Fd::Reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

bool Fd::Close() {
    // Released before the close, so that the destructor cannot close the same number again, even
    // when close reports an error. An Fd that holds nothing counts as closed well.
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

std::string WrittenByOthers(const struct stat& info, const std::string& what) {
    // The owner is judged before the mode, since an owner can change the mode at will.
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return what + ": not owned by root (uid " + std::to_string(info.st_uid) + ")";
    // Root's directory with mode 0775 has the group write bit 0020 set and goes on to the next
    // test; with 0755 it passes here.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return {};
    // Root must be the owner for the sticky bit to count, because a sticky directory's owner may
    // still rename or remove the entries of others.
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && info.st_uid == 0)
        return {};
    return what + ": writable by others than root (mode " + Mode(info.st_mode) + ")";
}

// A directory others can write to does not fail the walk: it is noted in chainFault and the anchor
// is still returned, for the caller to judge. Only a path that cannot be walked gives nothing.
std::optional<Anchor> OpenAnchor(const std::filesystem::path& dir, std::string* why) {
    const auto fail = [why](const std::string& reason) -> std::optional<Anchor> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (!dir.is_absolute())
        return fail(dir.string() + ": not an absolute path");
    Anchor anchor;
    anchor.fd.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!anchor.fd.Valid())
        return fail("/ cannot be opened: " + Errno(errno));
    std::filesystem::path reached = "/";
    for (const auto& part : dir.relative_path()) {
        struct stat info {};
        // Each pass examines the directory already open and then opens the next one through it.
        // For "/a/b" the loop checks "/" and "/a"; "/a/b" itself is left to the check after the
        // loop.
        if (::fstat(anchor.fd.Get(), &info) != 0)
            return fail(reached.string() + ": cannot be examined: " + Errno(errno));
        // Only the first fault from "/" downwards is kept.
        if (anchor.chainFault.empty())
            anchor.chainFault = WrittenByOthers(info, reached.string());
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
            return fail(dir.string() + ": \"..\" has no place in it");
        reached /= part;
        std::string fault;
        const int next = OpenLevel(anchor.fd.Get(), name, true, &fault);
        if (next < 0)
            return fail(reached.string() + ": " + fault);
        // Closes the parent, which had to stay open until its child was.
        anchor.fd.Reset(next);
    }
    struct stat info {};
    if (::fstat(anchor.fd.Get(), &info) != 0)
        return fail(reached.string() + ": cannot be examined: " + Errno(errno));
    if (anchor.chainFault.empty())
        anchor.chainFault = WrittenByOthers(info, reached.string());
    anchor.path = reached;
    return anchor;
}

std::optional<HeldFile> OpenBelow(int anchor, const std::filesystem::path& relative,
                                  std::string* why) {
    std::filesystem::path reached;
    const auto fail = [&](const std::string& reason) -> std::optional<HeldFile> {
        if (why)
            *why = Printable(reached.string()) + ": " + reason;
        return std::nullopt;
    };
    // Split up front so that the loop knows the last part, the only one opened as a file. A
    // trailing slash yields an empty last part, which the loop refuses.
    const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    if (parts.empty() || relative.is_absolute()) {
        reached = relative;
        return fail("not a path below the directory");
    }
    HeldFile held;
    // A duplicate, because the loop's Reset closes the descriptor it leaves and the anchor belongs
    // to the caller.
    Fd current(::dup(anchor));
    if (!current.Valid())
        return fail("cannot be opened: " + Errno(errno));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name = parts[i].string();
        reached /= parts[i];
        if (name.empty() || name == "." || name == "..")
            return fail("not a plain path below the directory");
        // For "files/a.deb", "files" is opened with O_DIRECTORY and "a.deb" with O_NONBLOCK.
        const bool last = i + 1 == parts.size();
        std::string fault;
        const int next = OpenLevel(current.Get(), name, !last, &fault);
        if (next < 0)
            return fail(fault);
        current.Reset(next);
        struct stat info {};
        if (::fstat(current.Get(), &info) != 0)
            return fail("cannot be examined: " + Errno(errno));
        // The anchor itself is not examined here; its state is in Anchor::chainFault. As there,
        // the first fault wins and does not stop the walk.
        if (held.ownerFault.empty())
            held.ownerFault = WrittenByOthers(info, reached.string());
        if (last)
            held.info = info;
    }
    // Needed because the last level is opened without O_DIRECTORY: a directory opens for reading
    // too, and a FIFO opens at once under O_NONBLOCK.
    if (!S_ISREG(held.info.st_mode))
        return fail("not a regular file");
    // The flags are read first so that only O_NONBLOCK is dropped and the others stay as they
    // were.
    const int flags = ::fcntl(current.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(current.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail("cannot be read: " + Errno(errno));
    held.fd = std::move(current);
    return held;
}

std::optional<HeldFile> OpenRootFile(const std::filesystem::path& file, std::string* why) {
    std::optional<Anchor> anchor = OpenAnchor(file.parent_path(), why);
    if (!anchor)
        return std::nullopt;
    // The chain is judged before the file is opened, so a fault in a directory above is reported
    // rather than one of the file.
    if (!anchor->chainFault.empty()) {
        if (why)
            *why = anchor->chainFault;
        return std::nullopt;
    }
    std::optional<HeldFile> held = OpenBelow(anchor->fd.Get(), file.filename(), why);
    if (held && !held->ownerFault.empty()) {
        // ownerFault starts with the bare file name, so joining it to the directory as if it were
        // a path gives a full message: "/opt/x" and "a.sh: not owned by root (uid 1000)" become
        // "/opt/x/a.sh: not owned by root (uid 1000)".
        if (why)
            *why = (file.parent_path() / held->ownerFault).string();
        return std::nullopt;
    }
    if (!held && why)
        *why = (file.parent_path() / *why).string();
    return held;
}

std::optional<std::string> ReadAll(int fd, std::size_t maxBytes, std::string* why) {
    std::string text;
    bool tooLarge = false;
    const bool read = ReadFromStart(fd, [&](const char* data, std::size_t size) {
        // Tested before the append, so text never grows past maxBytes; exactly maxBytes is
        // accepted. With a limit of 100000, 65536 bytes followed by 40000 would make 105536, and
        // the second chunk is refused.
        if (text.size() + size > maxBytes) {
            tooLarge = true;
            return false;
        }
        text.append(data, size);
        return true;
    });
    if (read)
        return text;
    // ReadFromStart returns false for both causes; tooLarge tells a refusal by the lambda from a
    // failed pread, whose errno is still set.
    if (why)
        *why = tooLarge ? "larger than " + std::to_string(maxBytes) + " bytes"
                        : "cannot be read: " + Errno(errno);
    return std::nullopt;
}

std::optional<Copied> CopyInto(int fd, int dir, const std::string& name, mode_t mode,
                               std::string* why) {
    // With O_EXCL an existing name is an error. That path returns before the unlinkat further
    // down, so a file that was already there is left alone.
    Fd to(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!to.Valid()) {
        if (why)
            *why = name + ": cannot be created: " + Errno(errno);
        return std::nullopt;
    }
    Digest digest;
    Copied copied;
    int writeError = 0;
    const bool read = ReadFromStart(fd, [&](const char* data, std::size_t size) {
        digest.Add(data, size);
        // write may take only part of a chunk, so the rest is offered again from done.
        for (std::size_t done = 0; done < size;) {
            const ssize_t put = ::write(to.Get(), data + done, size - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                // A write that takes nothing sets no errno. It is reported as a full disk, which
                // also keeps the loop from spinning.
                writeError = put < 0 ? errno : ENOSPC;
                return false;
            }
            done += std::size_t(put);
        }
        copied.bytes += static_cast<long long>(size);
        return true;
    });
    // Kept before fchmod and close can overwrite errno; it is used only when reading failed.
    const int readError = errno;
    // The mode is set, not left to the umask.
    const bool kept = ::fchmod(to.Get(), mode) == 0 && to.Close();
    // A failed close counts as a failed copy, since some file systems report a write error only
    // then. The message looks at writeError first, because a refused chunk also makes read false.
    if (!read || !kept) {
        if (why)
            *why = name + ": " +
                   (writeError ? "cannot be written: " + Errno(writeError)
                    : !read    ? "cannot be read: " + Errno(readError)
                               : "cannot be written");
        ::unlinkat(dir, name.c_str(), 0);
        return std::nullopt;
    }
    copied.sha256 = digest.Hex();
    return copied;
}

// Returns the last directory's descriptor. An empty relative, or one of "." alone, yields a
// duplicate of the anchor. Directories that already exist keep their mode.
std::optional<Fd> OpenOrMakeBelow(int anchor, const std::filesystem::path& relative, mode_t mode,
                                  std::string* why) {
    std::filesystem::path reached;
    const auto fail = [&](const std::string& reason) -> std::optional<Fd> {
        if (why)
            *why = Printable(reached.string()) + ": " + reason;
        return std::nullopt;
    };
    if (relative.is_absolute())
        return fail("not a path below the directory");
    Fd current(::dup(anchor));
    if (!current.Valid())
        return fail("cannot be opened: " + Errno(errno));
    for (const auto& part : relative) {
        const std::string name = part.string();
        reached /= part;
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
            return fail("not a plain path below the directory");
        std::string fault;
        int next = OpenLevel(current.Get(), name, true, &fault);
        // The text is compared with the one OpenLevel sets for ENOENT, so the two must change
        // together.
        if (next < 0 && fault == "missing") {
            // EEXIST means that something took the name since the first try. The second OpenLevel
            // decides whether it is a directory and not a link.
            if (::mkdirat(current.Get(), name.c_str(), mode) != 0 && errno != EEXIST)
                return fail("cannot be created: " + Errno(errno));
            next = OpenLevel(current.Get(), name, true, &fault);
            // The umask had its say at mkdir; the mode is the caller's.
            if (next >= 0 && ::fchmod(next, mode) != 0) {
                ::close(next);
                return fail("cannot be given mode " + Mode(mode) + ": " + Errno(errno));
            }
        }
        if (next < 0)
            return fail(fault);
        current.Reset(next);
    }
    return current;
}

bool ReplaceFile(int dir, const std::string& name, const std::string& text, mode_t mode,
                 std::string* why) {
    // In the same directory as name, so that the rename stays within one file system and is
    // atomic. For "settings" and process 812 it is ".settings.part-812".
    const std::string temporary = "." + name + ".part-" + std::to_string(::getpid());
    // Serves the steps up to the rename, while the temporary file may exist. The error is passed
    // by value, so the unlinkat here cannot change what is reported.
    const auto fail = [&](const std::string& what, int error) {
        if (why)
            *why = Printable(name) + ": " + what + ": " + Errno(error);
        ::unlinkat(dir, temporary.c_str(), 0);
        return false;
    };
    // A leftover of a killed run of this same process id is ours to replace.
    ::unlinkat(dir, temporary.c_str(), 0);
    Fd file(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     mode));
    if (!file.Valid())
        return fail("cannot be created", errno);
    if (::fchmod(file.Get(), mode) != 0)
        return fail("cannot be given mode " + Mode(mode), errno);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = ::write(file.Get(), text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail("cannot be written", put < 0 ? errno : ENOSPC);
        done += std::size_t(put);
    }
    // Synced before the rename: otherwise a crash could leave name pointing at a file whose
    // content never reached the disk.
    if (::fsync(file.Get()) != 0)
        return fail("cannot be synced", errno);
    if (!file.Close())
        return fail("cannot be written", errno);
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
        return fail("cannot be put in place", errno);
    // The rename itself lasts only once the directory is synced. A failure here skips fail, as the
    // temporary name is gone by now: the result is false although the new file already stands at
    // name.
    if (::fsync(dir) != 0) {
        if (why)
            *why = Printable(name) + ": its directory cannot be synced: " + Errno(errno);
        return false;
    }
    return true;
}

std::string Sha256Of(int fd) {
    Digest digest;
    const bool read = ReadFromStart(fd, [&](const char* data, std::size_t size) {
        digest.Add(data, size);
        return true;
    });
    // A digest of the part read before an error is never returned; an OpenSSL failure gives the
    // empty string as well.
    return read ? digest.Hex() : std::string();
}

}  // namespace Kavrel::Privilege
