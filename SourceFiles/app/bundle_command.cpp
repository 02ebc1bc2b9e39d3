/*
 * Carries out the bundle command: it collects a kit's files over the network and stores them in a
 * new directory with a manifest. Parse turns the arguments into BundleOptions, and RunBundle
 * refuses a bad target or signing key before it downloads anything. Each download is then parked
 * in the download directory and listed as a Fetched entry. WriteBundle runs once nothing has
 * failed, copies the entries in list order and fills the manifest from the copies. The manifest is
 * written last, after its signature, so an interrupted run leaves a directory without one.
 */
#include "app/bundle_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <QDateTime>

#include "app/prepare.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/service_addresses.h"
#include "core/text.h"
#include "engine/document.h"
#include "engine/rules.h"
#include "network/bundle.h"
#include "privilege/document_signature.h"
#include "privilege/held_file.h"
#include "platform/linux/package_linux.h"

namespace Kavrel::App {

namespace {

using Core::Logger;

// kUsage lists these values for the user, so change both together.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoConfiguration = 3;
constexpr int kExitNotRoot = 4;

const char* const kUsage =
    "Usage: orvant-installer bundle --kit KIT --out DIR [--family deb|rpm|pacman]\n"
    "                              [--config-url URL] [--sign-key FILE]\n"
    "\n"
    "Downloads the configuration document (and its signature), every package file\n"
    "and root certificate the kit needs for one package family, and writes them\n"
    "with DIR/manifest.json (each file's sha256 and role) into DIR, which it\n"
    "creates: DIR must not exist, and its parent must be a directory only root\n"
    "can write. Copy DIR to a machine with no network and run there:\n"
    "  orvant-installer apply --kit KIT --from DIR\n"
    "or name DIR as offline_source in /etc/orvant-installer/settings.conf.\n"
    "\n"
    "  --kit KIT         the kit's word, as for apply\n"
    "  --out DIR         the bundle directory\n"
    "  --family FAMILY   deb, rpm or pacman; default: this machine's\n"
    "  --config-url URL  this https:// document instead of the service's own\n"
    "  --sign-key FILE   sign the manifest with this Ed25519 private key (PEM,\n"
    "                    root's alone); machines whose bundle_public_key is its\n"
    "                    public key accept the bundle from any directory\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be fetched or stored, 2 usage error,\n"
    "3 the configuration could not be downloaded or read, 4 not root.\n";

// Usable when help is false and error is empty; otherwise Parse stopped early and the remaining
// fields may still hold their defaults.
struct BundleOptions {
    std::string kitWord;
    Core::InstallKitType kit = Core::InstallKitType::CryptoPro;
    std::filesystem::path out;
    std::string family;
    // Empty means the service's own address for the family.
    std::string configUrl;
    // Empty means an unsigned bundle.
    std::filesystem::path signKey;
    bool help = false;
    std::string error;
};

// Gathers the raw values first and checks them afterwards, so options may come in any order. It
// returns at the first fault with error set, and a fault before --help wins over the help:
// "--bogus --help" reports the unknown argument.
BundleOptions Parse(const std::vector<std::string>& arguments) {
    BundleOptions options;
    std::optional<std::string> kit, out, family, configUrl, signKey;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Privilege::Option option = Privilege::SplitOption(arguments[i]);
        const std::string& name = option.name;
        std::optional<std::string> value = option.value;
        if (name == "--help" || name == "-h") {
            options.help = true;
            return options;
        }
        // One pointer to the matching optional lets the options share the checks for repeats and
        // missing values. A new option needs a line here, in the message below and in kUsage.
        std::optional<std::string>* slot = name == "--kit"          ? &kit
                                           : name == "--out"        ? &out
                                           : name == "--family"     ? &family
                                           : name == "--config-url" ? &configUrl
                                           : name == "--sign-key"   ? &signKey
                                                                    : nullptr;
        if (!slot) {
            options.error = "unknown argument \"" + name +
                            "\"; options: --kit, --out, --family, --config-url, --sign-key, --help";
            return options;
        }
        if (*slot) {
            options.error = name + " given twice";
            return options;
        }
        // Without a value of its own the option takes the next argument as it stands, even one
        // with dashes: "--kit --out" makes the kit word "--out". The ++i keeps the loop from
        // reading that argument again as an option.
        if (!value && i + 1 < arguments.size())
            value = arguments[++i];
        if (!value || value->empty()) {
            options.error = name + " needs a value";
            return options;
        }
        *slot = value;
    }
    if (!kit || !out) {
        options.error = "--kit and --out are required";
        return options;
    }
    const std::optional<Core::InstallKitType> known = Engine::KitFromWord(*kit);
    if (!known) {
        options.error = "unknown kit \"" + *kit + "\"; kits: " +
                        Core::Joined(Engine::KitWords(), ", ");
        return options;
    }
    options.kit = *known;
    // The word as typed ends up in the manifest, where UseBundleFrom later compares it as a string
    // with the kit it is asked for.
    options.kitWord = *kit;
    // The path is made absolute and its dots are resolved as text, without following links. A
    // trailing slash, as in "/root/kit/", leaves an empty last part, which the next step cuts to
    // "/root/kit": RunBundle and WriteBundle need filename() to name the new directory.
    options.out = std::filesystem::absolute(*out).lexically_normal();
    if (options.out.filename().empty())
        options.out = options.out.parent_path();
    if (signKey)
        options.signKey = std::filesystem::absolute(*signKey).lexically_normal();
    // The machine's own family goes through the same check, so one that IsFamily does not accept
    // ends in a usage error as well.
    options.family = family ? *family : Network::MachineFamily();
    if (!Network::IsFamily(options.family)) {
        options.error = "--family must be deb, rpm or pacman, not \"" + options.family + "\"";
        return options;
    }
    if (configUrl) {
        if (configUrl->rfind("https://", 0) != 0) {
            options.error = "--config-url must be an https:// address";
            return options;
        }
        options.configUrl = *configUrl;
    }
    return options;
}

// Any word but "rpm" and "pacman" becomes Deb, so the family must have passed Parse's check first.
Platform::Installer::PkgMgrType ManagerOf(const std::string& family) {
    using Platform::Installer;
    return family == "rpm"      ? Installer::PkgMgrType::Rpm
           : family == "pacman" ? Installer::PkgMgrType::Arch
                                : Installer::PkgMgrType::Deb;
}

// A fetched file waiting to go into the bundle.
struct Fetched {
    // The parked path in the download directory, which WriteBundle reads and then removes.
    std::filesystem::path file;
    std::string name;  // the name it was fetched under
    // "document" and "signature" go to the bundle's document directory, other roles to files.
    std::string role;
    std::string url;
};

// Creates name in dir as a directory of root's that others may read.
bool MakeDirectory(int dir, const std::string& name, Privilege::Fd* opened, std::string* why) {
    // An existing name fails here with EEXIST, so a directory that was there before is not
    // adopted.
    if (::mkdirat(dir, name.c_str(), 0755) != 0) {
        *why = name + ": cannot be created: " + std::strerror(errno);
        return false;
    }
    // O_NOFOLLOW and O_DIRECTORY refuse a link or a plain file at this name. Later work goes
    // through the descriptor instead of the path.
    opened->Reset(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The umask cuts mkdirat's mode: 077 would leave 0700, and fchmod sets 0755 whatever the umask
    // was.
    if (!opened->Valid() || ::fchmod(opened->Get(), 0755) != 0) {
        *why = name + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Creates name and writes the whole text; O_EXCL makes an existing name an error. ok carries the
// first failure past the remaining steps, and a file that failed midway stays behind.
bool WriteNew(int dir, const std::string& name, const std::string& text, std::string* why) {
    Privilege::Fd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool ok = file.Valid() && ::fchmod(file.Get(), 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        // A write may take part of the bytes: if 6 of 10 are taken, the next call offers the last
        // 4 from offset 6.
        const ssize_t put = ::write(file.Get(), text.data() + done, text.size() - done);
        // A signal that came before any byte was taken is no failure; the same piece is offered
        // again.
        if (put < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, or the loop would go round without moving on.
        ok = put > 0;
        done += ok ? std::size_t(put) : 0;
    }
    ok = ok && ::fsync(file.Get()) == 0;
    // Close stands first in the condition so that it runs even when ok is already false.
    ok = file.Close() && ok;
    if (!ok)
        *why = name + ": cannot be written: " + std::strerror(errno);
    return ok;
}

// Writes the bundle into out, which is created here: every file below the
// new directory's descriptor, none through a link, none over another.
bool WriteBundle(const std::filesystem::path& out, const std::vector<Fetched>& fetched,
                 Network::Manifest& manifest, const std::string& signingKey, std::string* why) {
    std::string fault;
    // This asks just that the parent opens; RunBundle has already refused one with a chainFault.
    const std::optional<Privilege::Anchor> parent = Privilege::OpenAnchor(out.parent_path(), &fault);
    if (!parent) {
        *why = fault;
        return false;
    }
    Privilege::Fd bundle, document, files;
    if (!MakeDirectory(parent->fd.Get(), out.filename().string(), &bundle, &fault) ||
        !MakeDirectory(bundle.Get(), "document", &document, &fault) ||
        !MakeDirectory(bundle.Get(), "files", &files, &fault)) {
        *why = (out.parent_path() / fault).string();
        return false;
    }
    for (const Fetched& item : fetched) {
        const bool isDocument = item.role == "document" || item.role == "signature";
        // The running number keeps names apart when two addresses end in the same file name:
        // "root.cer" twice becomes, say, "3-root.cer" and "4-root.cer". The document is parked
        // first and so becomes "1-config.json".
        const std::string name =
            std::to_string(manifest.files.size() + 1) + "-" + item.name;
        const Privilege::Fd from(::open(item.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        std::optional<Privilege::Copied> copied;
        if (from.Valid())
            copied = Privilege::CopyInto(from.Get(), isDocument ? document.Get() : files.Get(),
                                         name, 0644, &fault);
        else
            fault = item.file.string() + ": cannot be opened";
        if (!copied) {
            *why = "cannot store " + (out / (isDocument ? "document" : "files")).string() + "/" + fault;
            return false;
        }
        // The parked download has served once it is copied. Failing to delete it does not spoil
        // the bundle, so the error is dropped.
        std::error_code ignored;
        std::filesystem::remove(item.file, ignored);
        Network::BundleFile file;
        file.role = item.role;
        file.url = item.url;
        // Relative to the bundle, so that the manifest still holds after the directory is copied
        // to another machine.
        file.path = std::string(isDocument ? "document/" : "files/") + name;
        // Hash and size come from CopyInto's result, so the file is not read a second time for the
        // manifest.
        file.sha256 = copied->sha256;
        file.size = copied->bytes;
        manifest.files.push_back(std::move(file));
    }
    // Made once: the signature and the stored manifest must cover the same bytes.
    const std::string text = Network::ManifestJson(manifest);
    if (!signingKey.empty()) {
        const std::optional<std::string> signature = Privilege::SignBytes(text, signingKey, &fault);
        // The added newline belongs to the file and is not part of the signature value.
        if (!signature || !WriteNew(bundle.Get(), Network::kManifestSignatureName, *signature + "\n", &fault)) {
            *why = (out / Network::kManifestSignatureName).string() + ": " + fault;
            return false;
        }
    }
    // WriteNew has flushed the contents; the fsync on the directory does the same for the names in
    // it.
    if (!WriteNew(bundle.Get(), Network::kManifestName, text, &fault) || ::fsync(bundle.Get()) != 0) {
        *why = (out / fault).string();
        return false;
    }
    return true;
}

// Logs and prints the message, then hands the code back so that callers can return it in one step.
// It is used once Prepare has opened the log; refusals before that go to stderr alone.
int Fail(int code, const std::string& message) {
    Logger::Log("Bundle: " + message, Logger::ErrorLevel, true);
    std::fprintf(stderr, "orvant-installer bundle: %s\n", message.c_str());
    return code;
}

}  // namespace

// Runs the checks that need no network first, then Prepare, the downloads and WriteBundle. A
// StartFailed from Prepare is not caught here and passes to the caller.
int RunBundle(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    const BundleOptions options = Parse(line.subcommandArguments);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "orvant-installer bundle: %s\nTry \"orvant-installer bundle --help\".\n",
                     options.error.c_str());
        return kExitUsage;
    }
    // Checked after parsing, so that the advice can repeat the kit and directory the user gave.
    if (::geteuid() != 0) {
        std::fprintf(stderr, "orvant-installer bundle: must run as root, for example: sudo "
                             "orvant-installer bundle --kit %s --out %s\n",
                     options.kitWord.c_str(), options.out.c_str());
        return kExitNotRoot;
    }
    // The bundle is written as root: only below a directory nobody else could
    // have prepared (a planted link would send root's writes elsewhere).
    std::string fault;
    const std::optional<Privilege::Anchor> parent = Privilege::OpenAnchor(options.out.parent_path(), &fault);
    if (!parent || !parent->chainFault.empty()) {
        std::fprintf(stderr,
                     "orvant-installer bundle: %s\n"
                     "Name a new directory whose parent only root can write (for example under "
                     "/var/tmp or /root), then copy it onto the stick; sign it with --sign-key "
                     "so that machines accept it from a stick a user mounted.\n",
                     (parent ? parent->chainFault : fault).c_str());
        return kExitUsage;
    }
    struct stat existing {};
    // AT_SYMLINK_NOFOLLOW makes a dangling link count as existing. An error other than ENOENT also
    // refuses, since the name is then not known to be free. This early look saves the downloads;
    // the mkdirat in WriteBundle is what finally decides.
    if (::fstatat(parent->fd.Get(), options.out.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT) {
        std::fprintf(stderr, "orvant-installer bundle: %s exists; name a new directory\n",
                     options.out.c_str());
        return kExitUsage;
    }
    std::string signingKey;
    if (!options.signKey.empty()) {
        std::optional<Privilege::HeldFile> key = Privilege::OpenRootFile(options.signKey, &fault);
        std::optional<std::string> text;
        if (key)
            text = Privilege::ReadAll(key->fd.Get(), 16u << 10, &fault);
        // Signing an empty text is a trial: a key that cannot sign is reported now and not after
        // the downloads. ReadAll is given a limit of 16 << 10, which is 16384 bytes.
        if (!text || !Privilege::SignBytes("", *text, &fault)) {
            std::fprintf(stderr, "orvant-installer bundle: --sign-key %s: %s\n",
                         options.signKey.c_str(), fault.c_str());
            return kExitUsage;
        }
        signingKey = *text;
    }
    // Logged twice: by Prepare as the start line and at the end as the success line.
    const std::string subject = "Bundle: --kit " + options.kitWord + " --family " +
                                options.family + " --out " + options.out.string();
    StartRequest request;
    request.notes = notes;
    // A bundle is always made from the network.
    request.online = true;
    request.subject = subject;
    // Sets the download directory used below and opens the log that Fail writes to, so it has to
    // come before both. The returned context is not needed here.
    Prepare(request);

    Network::Manifest manifest;
    manifest.family = options.family;
    manifest.kit = options.kitWord;
    manifest.created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    // Without --config-url the address follows --family and not this machine: rpm takes the
    // "fedora" document, deb and pacman both take the "debian" one.
    manifest.documentUrl =
        !options.configUrl.empty()
            ? options.configUrl
            : Core::CfgJsonUrlFor(Core::ServiceAddresses().config,
                                  options.family == "rpm" ? "fedora" : "debian");
    const std::string key = Core::ServiceAddresses().configPublicKey;
    Engine::CfgDownload document = Engine::DownloadCfgDocument(manifest.documentUrl, key);
    // A document can arrive and still not be readable, so both results are tested. The details go
    // into the message to tell the two apart.
    if (!document.fetched || !document.configuration) {
        std::string reason = "the configuration document " + manifest.documentUrl +
                             " could not be downloaded or read";
        for (const std::string& detail : document.details)
            reason += "; " + detail;
        return Fail(kExitNoConfiguration, reason);
    }
    std::string why;
    const std::filesystem::path downloads = Core::GlobalHolder::DownloadDir();
    std::vector<Fetched> fetched;
    // Kept under a name of its own until the bundle is written: two files
    // of one name must not replace each other in the download directory.
    const auto keep = [&](const std::filesystem::path& file, const std::string& role,
                          const std::string& url) {
        // The number comes from the list's length, so the first file becomes
        // ".bundle-1-config.json" and no two parked files share a name.
        const std::filesystem::path kept =
            downloads / (".bundle-" + std::to_string(fetched.size() + 1) + "-" + file.filename().string());
        std::error_code error;
        std::filesystem::rename(file, kept, error);
        if (error)
            return false;
        // The original file name is stored beside the parked path, because WriteBundle builds the
        // bundle's name from it.
        fetched.push_back({kept, file.filename().string(), role, url});
        return true;
    };
    // With no public key no signature is parked, and the bundle holds the document alone. The
    // document goes first, which gives it number 1.
    if (!keep(downloads / "config.json", "document", manifest.documentUrl) ||
        (!key.empty() && !keep(downloads / "config.json.sig", "signature", manifest.documentUrl + ".sig")))
        return Fail(kExitFailed, "cannot keep the configuration document in " + downloads.string());

    int failures = 0;
    // Counts a failure and goes on, so that one run names each file that could not be had. An
    // empty path from DownloadFile means the download failed.
    const auto fetch = [&](const std::string& role, const std::string& url,
                           const std::string& name, const std::string& sha256,
                           const std::string& what) {
        std::fprintf(stderr, "fetching %s\n", what.c_str());
        const std::filesystem::path file =
            Core::DirectDownloader::DownloadFile(url, name, nullptr, sha256);
        if (file.empty()) {
            ++failures;
            std::fprintf(stderr, "orvant-installer bundle: %s: cannot fetch %s (see the log)\n",
                         what.c_str(), url.c_str());
            return;
        }
        if (!keep(file, role, url)) {
            ++failures;
            std::fprintf(stderr, "orvant-installer bundle: %s: cannot keep %s\n", what.c_str(),
                         file.c_str());
        }
    };
    const auto manager = ManagerOf(options.family);
    for (const Core::PackagePtr& package : document.configuration->GetPackages(options.kit)) {
        const auto* onLinux = dynamic_cast<const Platform::Package*>(package.get());
        // A package without a direct address or a file name gives nothing to download and is left
        // out without counting as a failure. The null test must come first, as the cast fails for
        // other package types.
        if (!onLinux || package->DirectUrl().empty() || package->InstallerName().empty())
            continue;
        const auto type = onLinux->DocumentPkgMgr();
        // Undetermined packages go into bundles of every family: for rpm, the Rpm and Undetermined
        // ones are fetched and the Deb and Arch ones passed over.
        if (type != manager && type != Platform::Installer::PkgMgrType::Undetermined)
            continue;
        fetch("package", package->DirectUrl(), package->InstallerName(), package->Sha256(),
              "\"" + package->PrettyName() + "\"");
    }
    // The pin takes the place a package's Sha256 has in the call, so certificates go through the
    // same download check.
    for (const std::string& url : Engine::RootCertificatesOf(*document.configuration, options.kit))
        fetch("root-certificate", url, Core::FileNameOf(url),
              document.configuration->RootCertPin(url), "root certificate " + url);
    // apply adds these too, and offline they come from nowhere else.
    for (const std::string& url :
         Engine::IntermediateCertificatesOf(*document.configuration, options.kit))
        fetch("intermediate-certificate", url, Core::FileNameOf(url),
              document.configuration->IntermediateCertPin(url), "intermediate certificate " + url);
    // All or nothing: one missing file ends the run before WriteBundle creates the directory, and
    // the parked files are removed.
    if (failures != 0) {
        std::error_code ignored;
        for (const Fetched& item : fetched)
            std::filesystem::remove(item.file, ignored);
        return Fail(kExitFailed, std::to_string(failures) +
                                     " file(s) could not be fetched; nothing written");
    }
    // The directory may already exist after this failure, and a second run with the same --out is
    // then refused until it is removed.
    if (!WriteBundle(options.out, fetched, manifest, signingKey, &why))
        return Fail(kExitFailed, why + "; the bundle in " + options.out.string() + " is not usable");
    long long bytes = 0;
    for (const Network::BundleFile& file : manifest.files)
        bytes += file.size;
    Logger::Log(subject, Logger::Successful, true);
    std::fprintf(stdout,
                 "bundle %s: %zu files, %lld bytes, for %s packages%s\n"
                 "apply it with: orvant-installer apply --kit %s --from %s\n",
                 options.out.c_str(), manifest.files.size(), bytes, options.family.c_str(),
                 signingKey.empty() ? "" : ", signed",
                 options.kitWord.c_str(), options.out.c_str());
    return kExitOk;
}

}  // namespace Kavrel::App
