#pragma once

#include <map>
#include <string>
#include <vector>

#include <QByteArray>

#include "platform/linux/installer_linux.h"
#include "platform/linux/process_runner.h"

namespace Kavrel::Platform {

// One package as the package database listed it.
struct ListedPackage {
    std::string name;
    // dpkg's "want flag status" words; empty where the tool lists installed
    // packages only (rpm, pacman).
    std::string state;
    std::string version;  // empty: none listed

    // dpkg counts a package only when it is completely installed.
    bool FullyInstalled() const;
    // dpkg lists a purged package it still knows of only when asked by name.
    bool Purged() const;
    // Left between states by dpkg: unpacked, half installed or configured,
    // or waiting for triggers.
    bool HalfDone() const;
};

// The one query that lists the packages of several names: a name stands for
// every package whose name begins with it (as detection has always matched).
// pacman cannot match a prefix: it lists every installed package.
ProcessOptions ListingQuery(Installer::PkgMgrType type, const std::vector<std::string>& names);
// Whether the query answered: dpkg-query exits 1 when a name matches no
// package, which is an answer, not a failure.
bool ListingAnswered(Installer::PkgMgrType type, const ProcessResult& run);
std::vector<ListedPackage> ParseListing(Installer::PkgMgrType type, const QByteArray& output);

// What the package database holds for the names a run asks about: read with
// one query per package manager at the first question, answered from memory
// after, and read again only once an install or repair step made it stale.
class PackageSnapshot {
public:
    enum class Read { Ok, NotStarted, Failed };
    struct Answer {
        Read read = Read::NotStarted;
        std::vector<ListedPackage> packages;  // those whose name begins with the asked one
    };

    // Names the run will ask about, read together with the first question.
    void Expect(Installer::PkgMgrType type, const std::vector<std::string>& names);
    // After a step that may have installed or removed packages.
    void Invalidate();
    Answer Ask(Installer::PkgMgrType type, const std::string& name);
    // Whether a package of the names expected or asked is half done.
    bool AnyHalfDone(Installer::PkgMgrType type);
    // How many queries it ran.
    int Queries() const { return queries_; }

    // While a Use lives, the packages' questions on this thread are answered
    // from its snapshot; without one, each question reads on its own.
    class Use {
    public:
        explicit Use(PackageSnapshot& snapshot);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        PackageSnapshot* previous_;
    };
    static PackageSnapshot* Current();

private:
    struct Table {
        std::vector<std::string> names;       // expected or asked, in order
        std::map<std::string, Read> covered;  // by the reads since the last invalidation
        std::vector<ListedPackage> listed;
        bool everything = false;  // the last read listed every package (pacman)
        Read everythingRead = Read::Ok;
    };
    void ReadPending(Installer::PkgMgrType type, Table& table);

    std::map<Installer::PkgMgrType, Table> tables_;
    int queries_ = 0;
};

}  // namespace Kavrel::Platform
