#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/configuration.h"

// The plug-ins' browser extensions, installed by the browsers themselves
// from the machine's enterprise policy: the one place that knows where each
// browser reads it and how the program's entries go in beside the
// organisation's own.
namespace Kavrel::Platform::BrowserPolicy {

enum class Family { Chromium, Firefox };

// The name of the program's own file in a Chromium-family managed-policy
// directory. Chrome lets the file last in name order win when two set the
// same policy; a name that sorts before letters leaves the organisation's
// own files the last word.
constexpr const char* kChromiumFileName = "00-orvant-installer-extensions.json";

// One policy file the program writes, and the installed browsers that read it.
struct Target {
    std::string key;     // "chrome", "chromium", "firefox": the report's word
    std::string nameEn;  // "Google Chrome"; several names when browsers share the file
    std::string nameRu;
    Family family = Family::Chromium;
    std::filesystem::path file;  // absolute, as on the machine
};

// An installed browser whose policy the program does not write, with what
// the administrator does instead.
struct Unreached {
    std::string key;  // "chromium-snap", "yandex", "firefox-flatpak", ...
    std::string nameEn;
    std::string nameRu;
    std::string whatEn;
    std::string whatRu;
};

struct Browsers {
    std::vector<Target> targets;
    std::vector<Unreached> unreached;
};

// The installed browsers, told by their programs' files under root ("/" on
// the machine; a test's directory in tests): machine-wide, as the policy is,
// so no user's desktop is asked.
Browsers Discover(const std::filesystem::path& root = "/");

// What one target's file came to.
struct Outcome {
    enum class Action { None, Add, Failed };
    Action action = Action::None;
    std::string en;  // what was or would be done, or why it failed
    std::string ru;
    // The organisation sets the same policy elsewhere (another file of the
    // managed directory): the browser may not use the program's entries.
    std::vector<std::string> notes;
};

// Puts the extensions of the target's family into its file under root, or,
// when write is false, only says whether it would. Other policies and other
// extensions in a shared file are kept; other files are never touched. A
// file that is not valid JSON, or a link or anything but a regular file in
// the file's place, is left alone and reported.
Outcome Put(const std::filesystem::path& root, const Target& target,
            const std::vector<Core::BrowserExtension>& extensions, bool write);

// True when the target's file already holds every extension as the program
// writes it: the program's policy for them is in place (the browser may not
// have read it yet).
bool InPlace(const std::filesystem::path& root, const Target& target,
             const std::vector<Core::BrowserExtension>& extensions);

// The target of one browser by its key, when it is installed under root.
std::optional<Target> TargetOf(const std::string& key, const std::filesystem::path& root = "/");

}  // namespace Kavrel::Platform::BrowserPolicy
