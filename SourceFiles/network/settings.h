#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "privilege/session.h"

namespace Kavrel::Network {

// What an organisation set for this machine in the settings file; a key
// left out keeps the shipped value.
struct Settings {
    std::optional<std::string> configService;  // https://host[:port]
    std::optional<std::string> logService;
    std::optional<bool> logUpload;
    std::optional<std::string> caBundle;       // an absolute path
    std::optional<std::string> proxy;          // as written; "none": no proxy
    std::optional<std::string> offlineSource;  // an absolute path
    // The organisation's key for signed bundles: an absolute path to a file
    // holding an Ed25519 public key (PEM, or base64 of its 32 bytes).
    std::optional<std::string> bundlePublicKey;
};

struct SettingsRead {
    Settings settings;
    std::vector<Privilege::Note> notes;
    bool found = false;    // the file exists
    bool refused = false;  // it exists but may not be trusted: defaults used
    // The file can be read by every account: a proxy password in it is not
    // a secret.
    bool readableByAll = false;
};

// /etc/orvant-installer/settings.conf, unless a test set another.
std::filesystem::path SettingsPath();

// The settings in file. A file that is not root's or that anybody else may
// change is refused as a whole; a bad value loses only its own key.
SettingsRead ReadSettings(const std::filesystem::path& file);
// The checks on the text alone; fileName names it in the notes.
SettingsRead ParseSettings(const std::string& text, const std::string& fileName);

// text as an address of scheme with a host and nothing after the port (a
// lone "/" allowed), user information only where the caller allows it;
// nothing, with why, otherwise. what names the address in why.
std::optional<QUrl> HostAddress(const std::string& text, const char* scheme, bool withUser,
                                const char* what, std::string* why);

// "scheme://host[:port]" of a service: https, a host, nothing after the
// port; the address without a trailing slash, or nothing (why says why).
std::optional<std::string> ServiceAddress(const std::string& text, std::string* why);

}  // namespace Kavrel::Network
