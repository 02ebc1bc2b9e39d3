/*
 * Turns the arguments of check and apply into Options and holds their help texts. ParseOptions
 * first looks for a request for help, then collects the raw values in one pass, and only then
 * validates them in a fixed order: kit, configuration address, bundle directory, lock timeout. The
 * first mistake ends the parsing and is returned as text; nothing is printed here. The kit words
 * in the messages and the help both come from KitWords.
 */
#include "fleet/options.h"

#include <filesystem>

#include <QUrl>

#include "core/text.h"
#include "fleet/report.h"
#include "privilege/command_line.h"

namespace Kavrel::Fleet {
namespace {

// Used only for the list in error messages; the parser does its own matching. A new option
// therefore has to be added here, in the loop of ParseOptions and in Usage.
std::vector<std::string> OptionWords(Command command) {
    std::vector<std::string> words{"--kit", "--json"};
    if (command == Command::Apply)
        words.push_back("--dry-run");
    words.insert(words.end(), {"--config-url", "--from", "--lock-timeout", "--help"});
    return words;
}

// Text typed by the user goes through here before it enters an error message, limited by the 80
// passed to Printable.
std::string Quoted(const std::string& text) {
    return "\"" + Privilege::Printable(text, 80) + "\"";
}

bool IsHttpsAddress(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

// Whole seconds, digits only: "1e3", "+5" or "0x10" would be read differently
// by different tools, so none of them is taken.
std::optional<int> LockTimeoutFrom(const std::string& text) {
    // The digit test keeps std::stoi from throwing on text, and five digits, at most 99999, keep
    // it within int. Leading zeros count towards the length: "00060" is 60, but "000060" is
    // refused.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int seconds = std::stoi(text);
    // Five digits still allow too much: 86400 passes, 86401 does not.
    if (seconds > kMaxLockTimeoutSeconds)
        return std::nullopt;
    return seconds;
}

}  // namespace

const char* CommandName(Command command) {
    return command == Command::Apply ? "apply" : "check";
}

ParsedOptions ParseOptions(Command command, const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& options = parsed.options;
    options.command = command;
    // A separate pass before any other check, so that help wins even after a faulty option or in
    // the place of a value: "--kit --help" shows the help.
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return parsed;
        }

    // Returns a copy of what was parsed so far along with the error. The options may be half
    // filled then, so a caller must look at error before using them.
    const auto fail = [&parsed](const std::string& error) {
        parsed.error = error;
        return parsed;
    };
    // Optionals tell an option that was not given from one given with an empty value, and let the
    // loop notice repeats.
    std::optional<std::string> kit;
    std::optional<std::string> configUrl;
    std::optional<std::string> lockTimeout;
    std::optional<std::string> from;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Privilege::Option option = Privilege::SplitOption(arguments[i]);
        const std::string& name = option.name;
        std::optional<std::string> value = option.value;
        // A value attached to the argument itself comes first; otherwise the next argument is used
        // up by moving i, so the loop does not read it as an option. It is taken as it stands,
        // even with a leading dash: in "--kit --json" the kit word is "--json".
        const auto takeValue = [&]() -> std::optional<std::string> {
            if (value)
                return value;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        // For check, --dry-run fails this test and ends up as an unknown option below. Unlike
        // options with values, these flags may be repeated without an error.
        if (name == "--json" || (name == "--dry-run" && command == Command::Apply)) {
            if (value)
                return fail(name + " takes no value");
            (name == "--json" ? options.json : options.dryRun) = true;
        } else if (name == "--kit" || name == "--config-url" || name == "--lock-timeout" ||
                   name == "--from") {
            std::optional<std::string>& slot = name == "--kit"          ? kit
                                               : name == "--config-url" ? configUrl
                                               : name == "--from"       ? from
                                                                        : lockTimeout;
            // A repeat is refused even with the same value, so neither of the two silently wins.
            if (slot)
                return fail(name + " given twice");
            slot = takeValue();
            if (!slot)
                return fail(name + " needs a value");
        } else if (name.rfind("-", 0) == 0) {
            // Anything else that begins with a dash is reported as an option, the rest as a stray
            // argument.
            return fail("unknown option " + Quoted(name) + "; options: " +
                        Core::Joined(OptionWords(command), ", "));
        } else {
            return fail("unexpected argument " + Quoted(name) + "; options: " +
                        Core::Joined(OptionWords(command), ", "));
        }
    }
    // Checked after the loop so that options may come in any order.
    if (!kit)
        return fail("--kit is required; kits: " + Core::Joined(KitWords(), ", "));
    const std::optional<Core::InstallKitType> known = KitFromWord(*kit);
    if (!known)
        return fail("unknown kit " + Quoted(*kit) + "; kits: " + Core::Joined(KitWords(), ", "));
    // Both forms are kept: the engine works with the type, while messages and the report repeat
    // the word as it was typed.
    options.kit = *known;
    options.kitWord = *kit;
    if (configUrl) {
        // An empty address fails here as well, which matters because an empty configUrl in Options
        // stands for the service's own document.
        if (!IsHttpsAddress(*configUrl))
            return fail("--config-url must be an https:// address, not " + Quoted(*configUrl));
        options.configUrl = *configUrl;
    }
    if (from) {
        // An empty directory would read as "use the network" in Options, and a path with a null
        // character would be cut short by system calls.
        if (from->empty() || from->find('\0') != std::string::npos)
            return fail("--from needs a bundle directory");
        std::error_code error;
        // Fixes a relative path to the directory the program was started in, so a later change of
        // directory does not move it. Started in /srv, "./x/../bundle" becomes "/srv/bundle". This
        // works on the text alone: the directory need not exist, and symbolic links are not
        // followed. If it fails, the path stays as typed.
        const std::filesystem::path absolute = std::filesystem::absolute(*from, error);
        options.from = error ? *from : absolute.lexically_normal().string();
    }
    if (lockTimeout) {
        const std::optional<int> seconds = LockTimeoutFrom(*lockTimeout);
        if (!seconds)
            return fail("--lock-timeout must be a whole number of seconds from 0 to " +
                        std::to_string(kMaxLockTimeoutSeconds) + ", not " + Quoted(*lockTimeout));
        options.lockTimeoutSeconds = *seconds;
    }
    return parsed;
}

// The timeout limit and the exit codes are written out in both texts, so a change to
// kMaxLockTimeoutSeconds or ExitCode has to be repeated here.
std::string Usage(Command command) {
    const std::string kits = Core::Joined(KitWords(), ", ");
    if (command == Command::Check)
        return "Usage: orvant-installer check --kit KIT [--json] [--config-url URL]\n"
               "                             [--from DIR] [--lock-timeout SECONDS]\n"
               "\n"
               "Downloads the configuration document and checks every package of the kit,\n"
               "the root certificates and the browser plug-in's trusted sites. Changes\n"
               "nothing. Runs as root, without a display.\n"
               "\n"
               "  --kit KIT         one of: " + kits + "\n"
               "  --json            print the report as one JSON object\n"
               "  --config-url URL  this https:// document instead of the service's own\n"
               "  --from DIR        take the document and every file from the offline\n"
               "                    bundle DIR (made by orvant-installer bundle)\n"
               "  --lock-timeout SECONDS\n"
               "                    wait this long (0 to 86400, default 0) for another\n"
               "                    run's lock before giving up with exit status 75\n"
               "  --help            this text\n"
               "\n"
               "Exit status: 0 the kit is complete, 5 something is missing, 1 a step failed,\n"
               "2 usage error, 3 the configuration could not be downloaded or read, 4 not\n"
               "root, 75 another run holds the lock. Progress goes to standard error, the\n"
               "report alone to standard output. See orvant-installer(1).\n";
    // The text for apply: it adds --dry-run and leaves out exit status 5, which RunKit returns
    // only for a check.
    return "Usage: orvant-installer apply --kit KIT [--json] [--dry-run] [--config-url URL]\n"
           "                             [--from DIR] [--lock-timeout SECONDS]\n"
           "\n"
           "Installs what the kit is missing, registers the browser plug-in's trusted\n"
           "sites and adds the root certificates, as the window's configuration step\n"
           "does; what is already in place is left alone. Runs as root, without a\n"
           "display.\n"
           "\n"
           "  --kit KIT         one of: " + kits + "\n"
           "  --json            print the report as one JSON object\n"
           "  --dry-run         report what apply would change; change nothing\n"
           "  --config-url URL  this https:// document instead of the service's own\n"
               "  --from DIR        take the document and every file from the offline\n"
               "                    bundle DIR (made by orvant-installer bundle)\n"
           "  --lock-timeout SECONDS\n"
           "                    wait this long (0 to 86400, default 0) for another\n"
           "                    run's lock before giving up with exit status 75\n"
           "  --help            this text\n"
           "\n"
           "Exit status: 0 success (changed or not), 1 a package, certificate or site\n"
           "failed or the run was interrupted, 2 usage error, 3 the configuration could\n"
           "not be downloaded or read, 4 not root, 75 another run holds the lock.\n"
           "Progress goes to standard error, the report alone to standard output.\n"
           "See orvant-installer(1).\n";
}

}  // namespace Kavrel::Fleet
