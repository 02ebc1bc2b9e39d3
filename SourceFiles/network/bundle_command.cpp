/*
 * Builds an offline bundle from the command line. The arguments are parsed into one options value,
 * then the configuration document is downloaded first because it decides which packages and root
 * certificates the kit needs. Each downloaded file is moved into the output directory and appended
 * to one in-memory manifest, which also supplies the running number in the stored file names. The
 * manifest goes to disk last, after everything else has succeeded, so a directory left by a failed
 * run has no manifest.json.
 */
#include "network/bundle_command.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <QDateTime>

#include "core/global_holder.h"
#include "core/logger.h"
#include "core/service_addresses.h"
#include "core/text.h"
#include "engine/document.h"
#include "engine/rules.h"
#include "network/bundle.h"
#include "network/setup.h"
#include "platform/linux/package_linux.h"
#include "qdependent/startup.h"

namespace Kavrel::Network {

namespace {

using Core::Logger;

// These values are also spelled out at the end of the usage text, so the two must change together.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoConfiguration = 3;
constexpr int kExitNotRoot = 4;

const char* const kUsage =
    "Usage: orvant-installer bundle --kit KIT --out DIR [--family deb|rpm|pacman]\n"
    "                              [--config-url URL]\n"
    "\n"
    "Downloads the configuration document (and its signature), every package file\n"
    "and root certificate the kit needs for one package family, and writes them\n"
    "with DIR/manifest.json (each file's sha256 and role) into DIR, which must be\n"
    "new or empty. Copy DIR to a machine with no network and run there:\n"
    "  orvant-installer apply --kit KIT --from DIR\n"
    "or name DIR as offline_source in /etc/orvant-installer/settings.conf.\n"
    "\n"
    "  --kit KIT         the kit's word, as for apply\n"
    "  --out DIR         the bundle directory\n"
    "  --family FAMILY   deb, rpm or pacman; default: this machine's\n"
    "  --config-url URL  this https:// document instead of the service's own\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be fetched or stored, 2 usage error,\n"
    "3 the configuration could not be downloaded or read, 4 not root.\n";

// The outcome of parsing. When help is false and error is empty, every other field has been
// checked, and configUrl may still be empty, meaning the service's own address.
struct BundleOptions {
    std::string kitWord;
    // The initial value only keeps the field defined; a successful parse overwrites it from --kit.
    Core::InstallKitType kit = Core::InstallKitType::CryptoPro;
    std::filesystem::path out;
    std::string family;
    std::string configUrl;
    bool help = false;
    std::string error;
};

// Stops at the first problem and puts it in error, so the order of arguments decides what is
// reported: --help wins over anything after it, but not over a mistake before it. Values are
// collected as optionals first, which lets a missing option be told from one that was given.
BundleOptions Parse(const std::vector<std::string>& arguments) {
    BundleOptions options;
    std::optional<std::string> kit, out, family, configUrl;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Privilege::Option option = Privilege::SplitOption(arguments[i]);
        const std::string& name = option.name;
        std::optional<std::string> value = option.value;
        if (name == "--help" || name == "-h") {
            options.help = true;
            return options;
        }
        // Points at the variable the option fills, so the checks for repeats and missing values
        // below are written once for all four options.
        std::optional<std::string>* slot = name == "--kit"          ? &kit
                                           : name == "--out"        ? &out
                                           : name == "--family"     ? &family
                                           : name == "--config-url" ? &configUrl
                                                                    : nullptr;
        if (!slot) {
            options.error = "unknown argument \"" + name +
                            "\"; options: --kit, --out, --family, --config-url, --help";
            return options;
        }
        if (*slot) {
            options.error = name + " given twice";
            return options;
        }
        // Without an attached value the following argument is consumed, whatever it looks like;
        // ++i keeps the loop from reading it again as an option.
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
    options.kitWord = *kit;
    // Made absolute against the current directory, because the path is printed in the closing
    // apply command and opening a bundle expects an absolute one. Normalising is purely textual:
    // /tmp/a/../b becomes /tmp/b without looking at the disk.
    options.out = std::filesystem::absolute(*out).lexically_normal();
    options.family = family ? *family : MachineFamily();
    // Checks the machine's default as well as a given word; ManagerOf relies on this, since it
    // treats whatever is not rpm or pacman as deb.
    if (!IsFamily(options.family)) {
        options.error = "--family must be deb, rpm or pacman, not \"" + options.family + "\"";
        return options;
    }
    if (configUrl) {
        // rfind with position 0 can match only at the very start, so this is a prefix test; it is
        // case-sensitive.
        if (configUrl->rfind("https://", 0) != 0) {
            options.error = "--config-url must be an https:// address";
            return options;
        }
        options.configUrl = *configUrl;
    }
    return options;
}

Platform::Installer::PkgMgrType ManagerOf(const std::string& family) {
    using Platform::Installer;
    return family == "rpm"      ? Installer::PkgMgrType::Rpm
           : family == "pacman" ? Installer::PkgMgrType::Arch
                                : Installer::PkgMgrType::Deb;
}

// Moves a fetched file into the bundle (copied when DIR is on another file
// system) and records it.
bool Store(const std::filesystem::path& fetched, const std::string& role, const std::string& url,
           const std::filesystem::path& bundle, Manifest& manifest, std::string* why) {
    // The number is the count of files already recorded plus one, so two downloads with the same
    // name cannot collide. The document becomes document/1-config.json, its signature
    // document/2-config.json.sig, and the first package after them files/3-NAME. The path stays
    // relative so that the bundle can be moved to another machine.
    const std::string relative = (role == "document" || role == "signature" ? "document/" : "files/") +
                                 std::to_string(manifest.files.size() + 1) + "-" +
                                 fetched.filename().string();
    const std::filesystem::path target = bundle / relative;
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    // Called without an overwrite option, so an existing target is an error. A failure to create
    // the parent directory also surfaces here, as the copy then has nowhere to go.
    std::filesystem::copy_file(fetched, target, error);
    if (error) {
        *why = "cannot store " + target.string() + ": " + error.message();
        return false;
    }
    // The result is not checked: the bundle has its copy by now, and a leftover download does not
    // affect it.
    std::filesystem::remove(fetched, error);
    BundleFile file;
    file.role = role;
    file.url = url;
    file.path = relative;
    // Digest and size are taken from the stored copy, not the download, so the manifest describes
    // the bytes that will travel. An empty digest means the copy could not be read, and the file
    // is then not recorded.
    file.sha256 = Sha256OfFile(target);
    file.size = static_cast<long long>(std::filesystem::file_size(target, error));
    if (file.sha256.empty()) {
        *why = "cannot read back " + target.string();
        return false;
    }
    manifest.files.push_back(std::move(file));
    return true;
}

// Reports to both the log and stderr and hands the code back, so callers can return it directly.
// It is used only once the core has been prepared; earlier errors go to stderr alone.
int Fail(int code, const std::string& message) {
    Logger::Log("Bundle: " + message, Logger::ErrorLevel, true);
    std::fprintf(stderr, "orvant-installer bundle: %s\n", message.c_str());
    return code;
}

}  // namespace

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
    // Comes after parsing, so help and usage errors work for any user, and the suggested sudo
    // command can repeat the parsed kit and directory.
    if (::geteuid() != 0) {
        std::fprintf(stderr, "orvant-installer bundle: must run as root, for example: sudo "
                             "orvant-installer bundle --kit %s --out %s\n",
                     options.kitWord.c_str(), options.out.c_str());
        return kExitNotRoot;
    }
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link is refused even when it leads to an
    // empty directory. A path that does not exist passes and is created below.
    if (std::filesystem::exists(std::filesystem::symlink_status(options.out, error)) &&
        (!std::filesystem::is_directory(std::filesystem::symlink_status(options.out, error)) ||
         !std::filesystem::is_empty(options.out, error))) {
        std::fprintf(stderr, "orvant-installer bundle: %s exists and is not an empty directory\n",
                     options.out.c_str());
        return kExitUsage;
    }
    QDependent::PrepareCore(notes);
    PrepareNetwork();
    // A bundle is always made from the network.
    StopUsingBundle();
    const std::string subject = "Bundle: --kit " + options.kitWord + " --family " +
                                options.family + " --out " + options.out.string();
    Logger::Log(subject, Logger::Start, true);
    std::filesystem::create_directories(options.out, error);
    if (error)
        return Fail(kExitFailed, "cannot make " + options.out.string() + ": " + error.message());

    Manifest manifest;
    manifest.family = options.family;
    manifest.kit = options.kitWord;
    manifest.created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    // The service is asked for one of two document variants: fedora for rpm, debian for both deb
    // and pacman. The package loop below then picks out the entries of the chosen family.
    manifest.documentUrl =
        !options.configUrl.empty()
            ? options.configUrl
            : Core::CfgJsonUrlFor(Core::ServiceAddresses().config,
                                  options.family == "rpm" ? "fedora" : "debian");
    // An empty key means no signature is stored, so the bundle then holds the document alone and
    // package numbering starts at 2.
    const std::string key = Core::ServiceAddresses().configPublicKey;
    Engine::CfgDownload document = Engine::DownloadCfgDocument(manifest.documentUrl, key);
    if (!document.fetched || !document.configuration) {
        std::string reason = "the configuration document " + manifest.documentUrl +
                             " could not be downloaded or read";
        for (const std::string& detail : document.details)
            reason += "; " + detail;
        return Fail(kExitNoConfiguration, reason);
    }
    std::string why;
    // The document download leaves its files here under fixed names; they are moved out before the
    // package downloads begin.
    const std::filesystem::path downloads = Core::GlobalHolder::DownloadDir();
    if (!Store(downloads / "config.json", "document", manifest.documentUrl, options.out, manifest,
               &why) ||
        (!key.empty() && !Store(downloads / "config.json.sig", "signature",
                                manifest.documentUrl + ".sig", options.out, manifest, &why)))
        return Fail(kExitFailed, why);

    int failures = 0;
    // A failure is counted and reported but does not stop the run, so one pass shows every file
    // that is unavailable. The sha256 goes to the downloader, which compares it before the file
    // gets its final name; an empty one skips that comparison.
    const auto fetch = [&](const std::string& role, const std::string& url,
                           const std::string& name, const std::string& sha256,
                           const std::string& what) {
        std::fprintf(stderr, "fetching %s\n", what.c_str());
        const std::filesystem::path fetched =
            Core::DirectDownloader::DownloadFile(url, name, nullptr, sha256);
        if (fetched.empty()) {
            ++failures;
            std::fprintf(stderr, "orvant-installer bundle: %s: cannot fetch %s (see the log)\n",
                         what.c_str(), url.c_str());
            return;
        }
        if (!Store(fetched, role, url, options.out, manifest, &why)) {
            ++failures;
            std::fprintf(stderr, "orvant-installer bundle: %s\n", why.c_str());
        }
    };
    const auto manager = ManagerOf(options.family);
    for (const Core::PackagePtr& package : document.configuration->GetPackages(options.kit)) {
        // Entries that are not Linux packages, or that lack a direct address or a file name, give
        // nothing to download and are passed over without counting as failures.
        const auto* onLinux = dynamic_cast<const Platform::Package*>(package.get());
        if (!onLinux || package->DirectUrl().empty() || package->InstallerName().empty())
            continue;
        // A package whose manager is undetermined is taken for every family; one that names
        // another family's manager is left out.
        const auto type = onLinux->DocumentPkgMgr();
        if (type != manager && type != Platform::Installer::PkgMgrType::Undetermined)
            continue;
        fetch("package", package->DirectUrl(), package->InstallerName(), package->Sha256(),
              "\"" + package->PrettyName() + "\"");
    }
    // Certificates are fetched with no expected digest; the one recorded in the manifest is
    // computed when the file is stored.
    for (const std::string& url : Engine::RootCertificatesOf(*document.configuration, options.kit))
        fetch("root-certificate", url, Core::FileNameOf(url), {}, "root certificate " + url);
    // Files stored before the failure stay in the directory, so a repeat run needs it emptied or a
    // different one named.
    if (failures != 0)
        return Fail(kExitFailed, std::to_string(failures) +
                                     " file(s) could not be fetched; no manifest written, the "
                                     "bundle is not usable");
    if (!WriteManifest(options.out, manifest, &why))
        return Fail(kExitFailed, why);
    // Counts every recorded file, the document and signature included, as does the number of files
    // printed beside it.
    long long bytes = 0;
    for (const BundleFile& file : manifest.files)
        bytes += file.size;
    Logger::Log(subject, Logger::Successful, true);
    std::fprintf(stdout,
                 "bundle %s: %zu files, %lld bytes, for %s packages\n"
                 "apply it with: orvant-installer apply --kit %s --from %s\n",
                 options.out.c_str(), manifest.files.size(), bytes, options.family.c_str(),
                 options.kitWord.c_str(), options.out.c_str());
    return kExitOk;
}

}  // namespace Kavrel::Network
