#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/direct_downloader.h"

namespace Kavrel::Network {

// An offline bundle: a plain directory with manifest.json and the files it
// names, made on a connected machine for one kit and one package family.
struct BundleFile {
    std::string role;    // "document", "signature", "package", "root-certificate"
    std::string url;     // where it was fetched from: what the run asks for
    std::string path;    // relative to the bundle
    std::string sha256;  // lower-case hex
    long long size = 0;
};

struct Manifest {
    int format = 1;
    std::string family;  // "deb", "rpm" or "pacman"
    std::string kit;     // the kit's word
    std::string documentUrl;
    std::string created;  // ISO 8601, UTC
    std::vector<BundleFile> files;
};

constexpr const char* kManifestName = "manifest.json";

// The family of this machine's packages: "rpm" on the rpm distributions,
// "pacman" on Arch's, "deb" otherwise.
std::string MachineFamily();
bool IsFamily(const std::string& word);

// Reads dir's manifest and checks every file it names: a plain relative
// path inside the bundle, no link on the way, a regular file of the
// recorded digest. Nothing, with why naming the file, on the first fault.
std::optional<Manifest> OpenBundle(const std::filesystem::path& dir, std::string* why);
bool WriteManifest(const std::filesystem::path& dir, const Manifest& manifest, std::string* why);

// The lower-case hex SHA-256 of a regular file, opened without following a
// link; empty when it cannot be read.
std::string Sha256OfFile(const std::filesystem::path& file);

// The bundle this run takes every file from instead of the network.
struct ActiveBundle {
    std::filesystem::path dir;
    Manifest manifest;
    // Set: the machine is told to work offline but the bundle failed its
    // check; every download fails with this reason.
    std::string refused;
};
// Opens and checks dir and makes it this run's source; false, with why, and
// no source set when the check fails.
bool UseBundle(const std::filesystem::path& dir, std::string* why);
// No file from dir and none from the network either: every download fails
// naming why.
void RefuseBundle(const std::filesystem::path& dir, const std::string& why);
std::shared_ptr<const ActiveBundle> CurrentBundle();
void StopUsingBundle();

// Serves a download from the current bundle: the file the manifest lists
// for the address, checked again while it is copied.
class BundleSource final : public Core::DirectDownloader {
public:
    explicit BundleSource(std::shared_ptr<const ActiveBundle> bundle);
    Core::Status Download(const std::string& url, const std::filesystem::path& target,
                          const Progress& progress,
                          const std::string& expectedSha256) const override;

private:
    std::shared_ptr<const ActiveBundle> bundle_;
};

}  // namespace Kavrel::Network
