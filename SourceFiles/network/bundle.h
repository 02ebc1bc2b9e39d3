#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/direct_downloader.h"

namespace Kavrel::Privilege {
class ScratchDir;
}

namespace Kavrel::Network {

// An offline bundle: a plain directory with manifest.json and the files it
// names, made on a connected machine for one kit and one package family.
struct BundleFile {
    // "document", "signature", "package", "root-certificate",
    // "intermediate-certificate"
    std::string role;
    std::string url;     // where it was fetched from: what the run asks for
    std::string path;    // relative to the bundle
    std::string sha256;  // lower-case hex
    long long size = -1;  // -1: not recorded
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
// The organisation's detached Ed25519 signature over manifest.json's bytes,
// base64; optional.
constexpr const char* kManifestSignatureName = "manifest.json.sig";

// The family of this machine's packages: "rpm" on the rpm distributions,
// "pacman" on Arch's, "deb" otherwise.
std::string MachineFamily();
bool IsFamily(const std::string& word);

// manifest.json's text for manifest.
std::string ManifestJson(const Manifest& manifest);
// The manifest in text; nothing, with why, when it is malformed.
std::optional<Manifest> ParseManifest(const std::string& text, std::string* why);

// Who vouches for a bundle's files, checked before any is used.
struct BundleKeys {
    std::string maker;         // the build's document key, base64; empty: none
    std::string organisation;  // bundle_public_key's text; empty: none
};
enum class BundleTrust {
    MakerSignature,         // the signed document pins every file
    OrganisationSignature,  // manifest.json.sig by bundle_public_key
    RootDirectory,          // unsigned, in a place only root could have written
};
const char* TrustName(BundleTrust trust);

// A bundle opened once: every file copied by descriptor into a fresh
// root-only directory and checked there; only these copies are ever used.
struct OpenedBundle {
    std::filesystem::path dir;  // where it was found, for messages
    Manifest manifest;
    BundleTrust trust = BundleTrust::RootDirectory;
    std::shared_ptr<Privilege::ScratchDir> staged;
    std::map<std::string, std::string> stagedName;  // manifest path -> name in staged
};

// Opens dir (an absolute path), stages and checks every file the manifest
// names: a plain relative path inside the bundle, no link on the way, a
// regular file of the recorded digest and size; then asks who vouches for
// it. Nothing, with why naming the file, on the first fault.
std::optional<OpenedBundle> OpenBundle(const std::filesystem::path& dir, const BundleKeys& keys,
                                       std::string* why);

// The keys every later OpenBundle/UseBundle of this run checks with.
void SetBundleKeys(const BundleKeys& keys);
BundleKeys CurrentBundleKeys();

// The bundle this run takes every file from instead of the network.
struct ActiveBundle {
    std::filesystem::path dir;
    std::shared_ptr<const OpenedBundle> opened;  // none when refused
    // Set: the machine is told to work offline but the bundle failed its
    // check; every download fails with this reason.
    std::string refused;
};
// Opens and checks dir with the run's keys and makes it this run's source;
// false, with why, and no source set when the check fails.
bool UseBundle(const std::filesystem::path& dir, std::string* why);
// No file from dir and none from the network either: every download fails
// naming why.
void RefuseBundle(const std::filesystem::path& dir, const std::string& why);
std::shared_ptr<const ActiveBundle> CurrentBundle();
void StopUsingBundle();

// Serves a download from the current bundle's staged copy of the file the
// manifest lists for the address.
class BundleSource final : public Core::DirectDownloader {
public:
    explicit BundleSource(std::shared_ptr<const ActiveBundle> bundle);
    Core::StepResult Download(const std::string& url, const std::filesystem::path& target,
                          const Progress& progress,
                          const std::string& expectedSha256) const override;

private:
    std::shared_ptr<const ActiveBundle> bundle_;
};

}  // namespace Kavrel::Network
