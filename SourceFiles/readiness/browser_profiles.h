#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "readiness/browsers.h"

namespace Kavrel::Readiness {

// Whether a browser's extension is in the profiles of the user's home.
// Everything here only reads, and is meant to run as that user (the
// "list-profiles" command below): root never opens files in a user's home
// on its behalf.

// Where a browser keeps its profiles.
struct ProfileLayout {
    std::string key;  // BrowserKind::key
    BrowserFamily family = BrowserFamily::Chromium;
    // Below the home: Chromium's user-data directory, Firefox's profiles.ini;
    // the first that exists is read.
    std::vector<std::string> directories;
};
// Nothing for a browser whose profiles are not read (Flatpak's, unknown keys).
std::optional<ProfileLayout> ProfileLayoutOf(const std::string& browserKey);

enum class ExtensionState { Enabled, Disabled, Absent, Unreadable };
const char* ExtensionStateName(ExtensionState state);

struct ProfileExtension {
    std::string name;       // as the browser shows it
    std::string directory;  // absolute
    ExtensionState state = ExtensionState::Absent;
    // Disabled: the browser's reasons; Unreadable: which file and why;
    // Absent: a note where there is one (a profile never started).
    std::string reason;
    // When the browser last wrote the profile's preferences (milliseconds
    // since the epoch); 0: never.
    std::int64_t writtenMsecs = 0;
};

struct BrowserProfiles {
    std::string browser;    // the key
    std::string directory;  // absolute: the user-data directory (Firefox: profiles.ini's)
    bool found = false;     // that directory exists
    std::string note;       // how the profiles were found when not the usual way
    std::string error;      // the list of profiles itself could not be read: why
    std::vector<ProfileExtension> profiles;
};

// The profiles below home (absolute) and the extension's state in each.
BrowserProfiles ReadProfiles(const std::string& browserKey, const std::string& home,
                             const std::string& extensionId);

// Whether the browser has run since sinceMsecs (the policy file's time):
// it writes a profile's preferences on every run. A browser that has not
// cannot have read a policy written since.
bool StartedSince(const BrowserProfiles& profiles, std::int64_t sinceMsecs);

// Across the process boundary: one JSON object.
QByteArray ProfilesToJson(const BrowserProfiles& profiles);
std::optional<BrowserProfiles> ProfilesFromJson(const QByteArray& json);

// The profiles of user's home, read by this program started as that user
// (through sudo, as the browser listing is); read here when user is the
// account this process runs as. Nothing, with a WARN line, when the child
// fails or answers nonsense.
std::optional<BrowserProfiles> ReadProfilesAs(const std::string& user,
                                              const std::string& browserKey,
                                              const std::string& extensionId);

// The child's side: "list-profiles BROWSER HOME EXTENSION-ID" prints
// ProfilesToJson on one line; exit 0, or 2 for arguments it does not accept.
constexpr const char* kListProfilesCommand = "list-profiles";
int ListProfilesCommand(const std::vector<std::string>& arguments);

}  // namespace Kavrel::Readiness
