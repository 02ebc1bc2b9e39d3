/*
 * Reads, checks and writes offline bundles, directories whose manifest lists files by url, path
 * and sha256, and serves downloads out of them. OpenBundle parses the manifest, copies each listed
 * file into a scratch directory while hashing it, and only then decides who vouches for the
 * result. UseBundle runs that with the current keys and publishes the outcome as the process-wide
 * active bundle; RefuseBundle publishes a refusal in its place. BundleSource works on such a
 * published object and copies the staged file for a url to the target, without falling back to the
 * network. The active bundle and the keys are shared state behind one mutex.
 */
#include "network/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <mutex>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "core/configuration.h"
#include "core/logger.h"
#include "core/service_addresses.h"
#include "engine/rules.h"
#include "privilege/command_line.h"
#include "privilege/document_signature.h"
#include "privilege/held_file.h"
#include "privilege/scratch_dir.h"
#include "engine/json.h"

namespace Kavrel::Network {

namespace {

using Core::Logger;
using Core::Status;
using Privilege::Fd;

// A manifest lists a few dozen files; a larger one is not ours.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// Bounds both signatures that are read: the manifest's own and the one beside the maker's
// document.
constexpr std::size_t kMaxSignatureBytes = 4096;
// Sizes are JSON numbers; above this a double no longer holds every whole
// number.
constexpr double kMaxSize = 9007199254740991.0;

// Guards Current() and Keys(), which hand out bare references, so a caller holds this lock for as
// long as it uses them. The mutex is not recursive: calling CurrentBundleKeys or CurrentBundle
// while holding it would deadlock.
std::mutex& BundleLock() {
    static std::mutex lock;
    return lock;
}

// Null means no bundle is in use. The object is const and is replaced whole, so a reader can copy
// the pointer under the lock and go on using its bundle after another thread has swapped in a new
// one.
std::shared_ptr<const ActiveBundle>& Current() {
    static std::shared_ptr<const ActiveBundle> bundle;
    return bundle;
}

BundleKeys& Keys() {
    static BundleKeys keys;
    return keys;
}

// Lowercase only, because digests are later compared as plain text: the same digest in capitals
// would never equal a computed one. Demanding 64 digits also means an empty pin can never match a
// manifest entry.
bool IsHexDigest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A relative path of plain names: no "..", no ".", no empty part, no NUL.
bool IsInsidePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    // The test is <= so that a trailing slash is caught. For "a/" the first part ends at 1 and
    // start becomes 2, the size; one more pass finds an empty part and refuses. For "a/b" start
    // ends at 4, past the size of 3, and the path is accepted.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

QJsonObject ToJson(const BundleFile& file) {
    QJsonObject entry{{"role", QString::fromStdString(file.role)},
                      {"url", QString::fromStdString(file.url)},
                      {"path", QString::fromStdString(file.path)},
                      {"sha256", QString::fromStdString(file.sha256)}};
    // A negative size means the size is not known; the key is then left out, and ParseManifest
    // accepts an entry without it.
    if (file.size >= 0)
        entry.insert("size", double(file.size));
    return entry;
}

// A staged copy's text (the document, its signature), bounded.
std::optional<std::string> ReadStaged(const OpenedBundle& bundle, const BundleFile& file,
                                      std::size_t maxBytes, std::string* why) {
    // Looks the file up by its staged name and not in the bundle's directory, so the bytes
    // verified here are the ones whose digest OpenBundle has already compared.
    const auto name = bundle.stagedName.find(file.path);
    if (name == bundle.stagedName.end())
        return std::nullopt;
    const Fd fd(::open((bundle.staged->Path() / name->second).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return std::nullopt;
    return Privilege::ReadAll(fd.Get(), maxBytes, why);
}

// Whether the maker's signed document in the bundle pins every package and
// root certificate file the bundle carries; why says what is missing.
bool PinnedByMakersDocument(const OpenedBundle& bundle, const std::string& key,
                            std::string* why) {
    if (key.empty()) {
        *why = "this build holds no document key";
        return false;
    }
    // Both are matched by url as well as role: the signature must be listed under the document's
    // url with ".sig" added. A bundle may list other files in these roles without their being
    // taken for the pair.
    const BundleFile* document = nullptr;
    const BundleFile* signature = nullptr;
    for (const BundleFile& file : bundle.manifest.files) {
        if (file.role == "document" && file.url == bundle.manifest.documentUrl)
            document = &file;
        if (file.role == "signature" && file.url == bundle.manifest.documentUrl + ".sig")
            signature = &file;
    }
    if (!document || !signature) {
        *why = "it carries no signed document";
        return false;
    }
    // The document may take up to 64 MiB (64 shifted left by 20 bits is 67108864 bytes). Reading
    // and verifying share fault, so the message carries the reason of whichever step reported one.
    std::string fault;
    const std::optional<std::string> text = ReadStaged(bundle, *document, 64u << 20, &fault);
    const std::optional<std::string> signed_ = ReadStaged(bundle, *signature, kMaxSignatureBytes, &fault);
    if (!text || !signed_ || !Privilege::VerifyBytes(*text, *signed_, key, &fault)) {
        *why = "its document's signature does not hold (" + fault + ")";
        return false;
    }
    // Parsed only once the signature holds, so pins from an unsigned document are never consulted.
    // The at() finds its entry because ReadStaged has just looked up the same path.
    const std::unique_ptr<Core::Configuration> configuration = Engine::Json::CreateCfg(
        bundle.staged->Path() / bundle.stagedName.at(document->path));
    if (!configuration) {
        *why = "its document cannot be read";
        return false;
    }
    // Collects packages of every kit, not just the one the manifest names, so a package counts as
    // pinned when any kit of the document lists it.
    Core::Packages packages;
    for (const std::string& word : Engine::KitWords())
        if (const auto kit = Engine::KitFromWord(word))
            for (const Core::PackagePtr& package : configuration->GetPackages(*kit))
                packages.push_back(package);
    // A file with a role not handled here stays unpinned and fails the whole bundle, so a new role
    // needs its own branch. A package must match on url and sha256 in the same document entry; a
    // right digest under another url does not count.
    for (const BundleFile& file : bundle.manifest.files) {
        bool pinned = file.role == "document" || file.role == "signature";
        if (file.role == "package")
            for (const Core::PackagePtr& package : packages)
                pinned = pinned || (package->DirectUrl() == file.url && package->Sha256() == file.sha256);
        if (file.role == "root-certificate")
            pinned = configuration->RootCertPin(file.url) == file.sha256;
        if (file.role == "intermediate-certificate")
            pinned = configuration->IntermediateCertPin(file.url) == file.sha256;
        if (!pinned) {
            *why = "the signed document pins no sha256 " + file.sha256 + " for " + file.path;
            return false;
        }
    }
    return true;
}

}  // namespace

// Three Arch-like products are named outright; for the others the family is read from the
// configuration url chosen for the product. A url without "rpm" in it gives "deb", which is
// therefore also the answer for a product nobody listed. Each word returned here must be one
// IsFamily accepts, or no manifest could match this machine.
std::string MachineFamily() {
    const std::string product = QSysInfo::productType().toStdString();
    if (product == "arch" || product == "manjaro" || product == "endeavouros")
        return "pacman";
    const std::string document = Core::CfgJsonUrlFor("", product);
    return document.find("rpm") != std::string::npos ? "rpm" : "deb";
}

bool IsFamily(const std::string& word) {
    return word == "deb" || word == "rpm" || word == "pacman";
}

// The switch has no default, which lets a compiler warn when a new enumerator lacks a text; the
// empty string covers values outside the enumeration.
const char* TrustName(BundleTrust trust) {
    switch (trust) {
    case BundleTrust::MakerSignature:
        return "every file pinned by the maker's signed document";
    case BundleTrust::OrganisationSignature:
        return "manifest signed with bundle_public_key";
    case BundleTrust::RootDirectory:
        return "unsigned, in directories only root can write";
    }
    return "";
}

// Writes the keys ParseManifest reads, but checks nothing itself. A manifest signature covers the
// file's bytes and not its values, so changing the layout here, say from Indented to Compact,
// changes the text that has to be signed.
std::string ManifestJson(const Manifest& manifest) {
    QJsonArray files;
    for (const BundleFile& file : manifest.files)
        files.append(ToJson(file));
    const QJsonObject root{{"format", manifest.format},
                           {"family", QString::fromStdString(manifest.family)},
                           {"kit", QString::fromStdString(manifest.kit)},
                           {"document_url", QString::fromStdString(manifest.documentUrl)},
                           {"created", QString::fromStdString(manifest.created)},
                           {"files", files}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

// Stops at the first fault and reports it through why, which may be null. Absent keys read as an
// empty string or 0 and then fail the check for that field, so a missing format is reported as 0;
// kit and created are taken as they come.
std::optional<Manifest> ParseManifest(const std::string& text, std::string* why) {
    const auto refuse = [&](const std::string& reason) -> std::optional<Manifest> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!json.isObject())
        return refuse("not a JSON object");
    const QJsonObject root = json.object();
    Manifest manifest;
    manifest.format = root.value("format").toInt(0);
    manifest.family = root.value("family").toString().toStdString();
    manifest.kit = root.value("kit").toString().toStdString();
    manifest.documentUrl = root.value("document_url").toString().toStdString();
    manifest.created = root.value("created").toString().toStdString();
    if (manifest.format != 1)
        return refuse("format " + std::to_string(manifest.format) + " is not 1");
    if (!IsFamily(manifest.family))
        return refuse("family \"" + Privilege::Printable(manifest.family) +
                      "\" is not deb, rpm or pacman");
    bool hasDocument = false;
    // A missing "files" gives an empty array, so the loop does not run and the document check
    // below refuses the manifest. An entry that is not an object reads as one with an empty path
    // and is refused too.
    for (const QJsonValue& value : root.value("files").toArray()) {
        const QJsonObject entry = value.toObject();
        BundleFile f;
        f.role = entry.value("role").toString().toStdString();
        f.url = entry.value("url").toString().toStdString();
        f.path = entry.value("path").toString().toStdString();
        f.sha256 = entry.value("sha256").toString().toStdString();
        const std::string shown = Privilege::Printable(f.path);
        if (!IsInsidePath(f.path))
            return refuse("path \"" + shown + "\" is not inside the bundle");
        if (f.url.rfind("https://", 0) != 0)
            return refuse(shown + " has no https address");
        if (!IsHexDigest(f.sha256))
            return refuse(shown + " has no sha256");
        if (entry.contains("size")) {
            // The range and whole-number checks come before the cast, since converting a double
            // that does not fit a long long is undefined. So 1000 passes, while 12.5, -1 and the
            // string "1000" are refused.
            const double size = entry.value("size").toDouble(-1);
            if (!entry.value("size").isDouble() || size < 0 || size > kMaxSize ||
                std::floor(size) != size)
                return refuse(shown + " has a size that is not a whole number of bytes");
            f.size = static_cast<long long>(size);
        }
        // Has to come before the move below, which leaves the strings of f unspecified.
        hasDocument = hasDocument || (f.role == "document" && f.url == manifest.documentUrl);
        manifest.files.push_back(std::move(f));
    }
    if (!hasDocument)
        return refuse("no document for " + Privilege::Printable(manifest.documentUrl));
    return manifest;
}

// Any failure refuses the bundle as a whole, with nothing published. Ownership faults are the
// exception: they are noted along the way and count only at the end, if no signature vouches for
// the files.
std::optional<OpenedBundle> OpenBundle(const std::filesystem::path& dir, const BundleKeys& keys,
                                       std::string* why) {
    const auto refuse = [&](const std::string& reason) -> std::optional<OpenedBundle> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    std::string fault;
    // Opened once: everything below is read through this descriptor.
    std::optional<Privilege::Anchor> anchor = Privilege::OpenAnchor(dir, &fault);
    if (!anchor)
        return refuse((dir / kManifestName).string() + ": cannot be reached (" + fault + ")");
    const std::string shownDir = anchor->path.string();
    const auto at = [&](const std::string& relative) { return shownDir + "/" + relative; };
    // Keeps just the first ownership fault, starting with the one for the directory chain. It does
    // not refuse at once because a signed bundle may lie in a directory that others can write,
    // such as a removable disk.
    std::string ownerFault = anchor->chainFault;
    const auto noteOwner = [&](const std::string& what) {
        if (ownerFault.empty() && !what.empty())
            ownerFault = at(what);
    };

    std::optional<Privilege::HeldFile> held = Privilege::OpenBelow(anchor->fd.Get(), kManifestName, &fault);
    if (!held)
        return refuse(at(fault));
    noteOwner(held->ownerFault);
    const std::optional<std::string> manifestText =
        Privilege::ReadAll(held->fd.Get(), kMaxManifestBytes, &fault);
    if (!manifestText)
        return refuse(at(std::string(kManifestName) + ": " + fault));
    std::optional<Manifest> manifest = ParseManifest(*manifestText, &fault);
    if (!manifest)
        return refuse(at(std::string(kManifestName) + ": " + fault));

    // Only absence is tolerated, and it is recognised by the exact text of the fault. If OpenBelow
    // worded it differently, every bundle without a manifest signature would be refused here. A
    // signature that exists but cannot be opened or read ends the run, so it is not mistaken for
    // an unsigned bundle.
    std::optional<std::string> manifestSignature;
    held = Privilege::OpenBelow(anchor->fd.Get(), kManifestSignatureName, &fault);
    if (held) {
        manifestSignature = Privilege::ReadAll(held->fd.Get(), kMaxSignatureBytes, &fault);
        if (!manifestSignature)
            return refuse(at(std::string(kManifestSignatureName) + ": " + fault));
    } else if (fault != std::string(kManifestSignatureName) + ": missing") {
        return refuse(at(fault));
    }

    OpenedBundle bundle;
    bundle.dir = anchor->path;
    bundle.manifest = std::move(*manifest);
    std::string error;
    std::unique_ptr<Privilege::ScratchDir> staged = Privilege::ScratchDir::Create("bundle", &error);
    if (!staged)
        return refuse("no place to stage the bundle: " + error);
    bundle.staged = std::move(staged);
    // The copies are created relative to this descriptor, so they all land in the one directory
    // opened here.
    const Fd stagedFd(::open(bundle.staged->Path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stagedFd.Valid())
        return refuse("no place to stage the bundle: " + bundle.staged->Path().string());
    // Copies get the flat names "1", "2" and so on, so a path like "pkgs/a.deb" needs no
    // subdirectory; stagedName maps the manifest path back to the number. If a path is listed
    // twice, the later copy's name is kept.
    int index = 0;
    for (const BundleFile& file : bundle.manifest.files) {
        held = Privilege::OpenBelow(anchor->fd.Get(), file.path, &fault);
        if (!held)
            return refuse(at(fault));
        noteOwner(held->ownerFault);
        const std::string name = std::to_string(++index);
        // The digest comes from the copying itself, so it describes the bytes that were staged
        // even if the source file changes afterwards. Comparing before staging would leave a gap
        // between the check and the use.
        const std::optional<Privilege::Copied> copied =
            Privilege::CopyInto(held->fd.Get(), stagedFd.Get(), name, 0644, &fault);
        if (!copied)
            return refuse(at(file.path) + ": cannot be staged: " + fault);
        if (copied->sha256 != file.sha256)
            return refuse(at(file.path) + ": sha256 " + copied->sha256 +
                          " differs from the manifest's " + file.sha256);
        if (file.size >= 0 && copied->bytes != file.size)
            return refuse(at(file.path) + ": " + std::to_string(copied->bytes) +
                          " bytes, the manifest says " + std::to_string(file.size));
        bundle.stagedName[file.path] = name;
    }

    // Who vouches for what was staged. A signature that is there but does
    // not hold is a forgery or damage, not an unsigned bundle.
    std::string makerFault;
    // The order matters. With an organisation key set, a manifest signature that fails refuses the
    // bundle outright, without trying the weaker grounds below. With no such key, or no such
    // signature, the maker's document is tried, and then root-only ownership. The signature is
    // checked against the raw manifest text, which is why that text outlives parsing.
    if (manifestSignature && !keys.organisation.empty()) {
        if (!Privilege::VerifyBytes(*manifestText, *manifestSignature, keys.organisation, &fault))
            return refuse(at(kManifestSignatureName) + ": " + fault + " with bundle_public_key");
        bundle.trust = BundleTrust::OrganisationSignature;
    } else if (PinnedByMakersDocument(bundle, keys.maker, &makerFault)) {
        bundle.trust = BundleTrust::MakerSignature;
    } else if (ownerFault.empty()) {
        bundle.trust = BundleTrust::RootDirectory;
    } else {
        return refuse(
            shownDir + ": nothing vouches for this bundle: " +
            (manifestSignature ? "its manifest is signed but no bundle_public_key is set"
                               : "its manifest is not signed") +
            ", " + makerFault + ", and " + ownerFault +
            "; sign it (bundle --sign-key, with bundle_public_key set on this machine) or keep "
            "it in a directory only root can write");
    }
    return bundle;
}

void SetBundleKeys(const BundleKeys& keys) {
    std::lock_guard<std::mutex> hold(BundleLock());
    Keys() = keys;
}

// Returns a copy, and fills an empty maker key from the service addresses in that copy alone, so
// the stored keys stay as they were set. The organisation key has no such default: empty means
// manifest signatures are not checked.
BundleKeys CurrentBundleKeys() {
    std::lock_guard<std::mutex> hold(BundleLock());
    BundleKeys keys = Keys();
    if (keys.maker.empty())
        keys.maker = Core::ServiceAddresses().configPublicKey;
    return keys;
}

// On failure the active bundle stays what it was; recording the refusal takes a separate call to
// RefuseBundle. The family check comes after opening, because it needs the parsed manifest.
bool UseBundle(const std::filesystem::path& dir, std::string* why) {
    std::optional<OpenedBundle> opened = OpenBundle(dir, CurrentBundleKeys(), why);
    if (!opened)
        return false;
    if (opened->manifest.family != MachineFamily()) {
        if (why)
            *why = (dir / kManifestName).string() + ": made for " + opened->manifest.family +
                   " packages; this machine uses " + MachineFamily();
        return false;
    }
    Logger::Log("Network: offline bundle " + opened->dir.string() + " accepted (" +
                    TrustName(opened->trust) + "), staged in " +
                    opened->staged->Path().string(),
                Logger::InfoLevel, true);
    auto bundle = std::make_shared<ActiveBundle>();
    // The directory is copied before opened is moved from on the next statement.
    bundle->dir = opened->dir;
    bundle->opened = std::make_shared<const OpenedBundle>(std::move(*opened));
    // Locked only for the swap, after the copying and hashing, so that other threads are not held
    // up by them and CurrentBundleKeys above could take the same lock.
    std::lock_guard<std::mutex> hold(BundleLock());
    Current() = std::move(bundle);
    return true;
}

// Publishes a bundle with a reason and no opened content. That differs from having no bundle: a
// BundleSource made from it fails every download with this reason.
void RefuseBundle(const std::filesystem::path& dir, const std::string& why) {
    auto bundle = std::make_shared<ActiveBundle>();
    bundle->dir = dir;
    bundle->refused = why;
    std::lock_guard<std::mutex> hold(BundleLock());
    Current() = std::move(bundle);
}

std::shared_ptr<const ActiveBundle> CurrentBundle() {
    std::lock_guard<std::mutex> hold(BundleLock());
    return Current();
}

// Sources that already hold the bundle keep it, staged copies included, until they let go. If
// nobody else does, it is destroyed here under the lock, so its destructors must not call back
// into these functions.
void StopUsingBundle() {
    std::lock_guard<std::mutex> hold(BundleLock());
    Current().reset();
}

// Keeps its own share of the bundle, so a later swap does not change what this source serves. The
// pointer must not be null: Download dereferences it without a test.
BundleSource::BundleSource(std::shared_ptr<const ActiveBundle> bundle)
    : bundle_(std::move(bundle)) {}

Core::StepResult BundleSource::Download(const std::string& url,
                                        const std::filesystem::path& target,
                                        const Progress& progress,
                                        const std::string& expectedSha256) const {
    const auto failed = [](const std::string& reason, const std::string& reasonRu = {}) {
        Logger::FuncFailed("Download", reason.c_str());
        return Core::StepResult::Failure(Status::DownloadFailed, reason, reasonRu);
    };
    if (!bundle_->refused.empty() || !bundle_->opened) {
        return failed("the offline bundle " + bundle_->dir.string() + " was refused (" +
                          bundle_->refused + "); the network is not used either: " + url,
                      "автономный комплект не принят");
    }
    const OpenedBundle& opened = *bundle_->opened;
    const BundleFile* found = nullptr;
    // There is no break, so when two entries share a url the last one is served.
    for (const BundleFile& file : opened.manifest.files)
        if (file.url == url)
            found = &file;
    if (!found) {
        return failed("not in the offline bundle " + bundle_->dir.string() + ": " + url,
                      "файла нет в автономном комплекте");
    }
    const std::string source = (bundle_->dir / found->path).string();
    // Only the staged copy is read: checked when the bundle was opened, in a
    // directory only root can write.
    const Fd from(::open((opened.staged->Path() / opened.stagedName.at(found->path)).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A target without a directory part has an empty parent path, which cannot be opened; the copy
    // is then skipped and reported with the default fault "cannot be opened".
    const Fd into(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Written beside the target, for instance "a.deb.bundle.part" for "a.deb", so the rename stays
    // on one filesystem and replaces the target in one step. Until then an existing target is
    // untouched. A leftover part file from an interrupted copy is removed first.
    const std::string part = target.filename().string() + ".bundle.part";
    std::string fault = "cannot be opened";
    std::optional<Privilege::Copied> copied;
    if (from.Valid() && into.Valid()) {
        ::unlinkat(into.Get(), part.c_str(), 0);
        copied = Privilege::CopyInto(from.Get(), into.Get(), part, 0644, &fault);
    }
    if (!copied)
        return failed("cannot copy " + source + ": " + fault);
    // The copy is hashed again on its way out and must match the manifest, then the caller's
    // digest if one was given. An empty expectedSha256 skips only the second comparison.
    std::string mismatch;
    if (copied->sha256 != found->sha256)
        mismatch = "the manifest's " + found->sha256;
    else if (!expectedSha256.empty() && copied->sha256 != expectedSha256)
        mismatch = "the document's " + expectedSha256;
    // The rename runs only when mismatch is empty, so a file with a wrong digest never reaches the
    // target name. Both failures remove the part file; an empty mismatch afterwards tells that it
    // was the rename that failed.
    if (!mismatch.empty() ||
        ::renameat(into.Get(), part.c_str(), into.Get(), target.filename().c_str()) != 0) {
        ::unlinkat(into.Get(), part.c_str(), 0);
        if (mismatch.empty())
            return failed("cannot store " + target.string());
        Logger::Log("Download: checksum mismatch for " + source + ": expected sha256 " + mismatch +
                        ", got " + copied->sha256,
                    Logger::ErrorLevel, true);
        return Core::StepResult::Failure(Status::DownloadFailed,
                                         "checksum mismatch: expected sha256 " + mismatch +
                                             ", got " + copied->sha256,
                                         "файл не совпадает с контрольной суммой");
    }
    Logger::Log("Download: offline bundle " + source + " for " + url, Logger::InfoLevel, true);
    // Reported once, after the file is in place; a local copy gives no steps in between.
    if (progress)
        progress(100);
    return {};
}

}  // namespace Kavrel::Network
