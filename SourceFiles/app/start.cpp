#include "app/start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include "app/commands.h"
#include "app/prepare.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "network/logs_sender.h"
#include "platform/linux/system_info_linux.h"
#include "privilege/environment.h"
#include "privilege/handover.h"
#include "qdependent/application.h"
#include "qdependent/browser_discovery.h"
#include "qdependent/secure_buses.h"

namespace Kavrel::App {

namespace {

// Qt reads its own options (plug-in paths, styles, platforms) from the
// argument vector; it gets the program's name and nothing else.
struct QtArguments {
    explicit QtArguments(char* program) : argv{program, nullptr} {}
    int argc = 1;
    char* argv[2];
};

bool NeedsX11() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith("xcb");
}

int Refuse(const char* message) {
    std::fprintf(stderr, "orvant-installer: %s\n", message);
    return 2;
}

// The display and cookie a window is shown with, checked; the session's
// lines go to notes.
Privilege::Session OpenSession(const Privilege::CommandLine& line,
                               const Privilege::CallerEnvironment& caller,
                               std::vector<Privilege::Note>& notes) {
    Privilege::Session session = Privilege::ResolveSession(line, caller);
    notes.insert(notes.end(), session.notes.begin(), session.notes.end());
    if (!session.refused && session.display.empty() && NeedsX11()) {
        notes.push_back({Core::Logger::ErrorLevel, "Session: no display given"});
        session.refused = true;
    }
    if (session.refused)
        return session;
    if (!session.display.empty())
        qputenv("DISPLAY", QByteArray::fromStdString(session.display));
    if (!session.xauthority.empty())
        qputenv("XAUTHORITY", QByteArray::fromStdString(session.xauthority));
    // The desktop's scale, checked numbers only; GDK_SCALE and Xft.dpi are
    // hints for a desktop that sets no Qt factor.
    for (const Privilege::ScaleVariable& v : Privilege::ScaleVariables(line.scale)) {
        qputenv(v.name.c_str(), QByteArray::fromStdString(v.value));
        notes.push_back({Core::Logger::InfoLevel, "Session: scale " + v.name + "=" + v.value +
                                                      (v.from.empty() ? "" : " from " + v.from)});
    }
    // The display, cookie, scale and buses set here are the toolkit's alone:
    // children get the environment kept at start, and the desktop user's own
    // programs are handed the user's display, cookie file and bus.
    if (::geteuid() == 0) {
        Privilege::UserDesktop desktop;
        desktop.owner = Privilege::SessionOwner(session, caller);
        desktop.display = session.display;
        desktop.xauthority = session.xauthorityFile;
        if (NeedsX11())
            desktop.sessionBus = QDependent::SecureBuses(caller, session.display, desktop.owner, notes);
        Privilege::SetUserDesktop(desktop);
    }
    return session;
}

bool AsksForHelp(const Privilege::CommandLine& line) {
    for (const std::string& argument : line.ignored)
        if (argument == "--help" || argument == "-h")
            return true;
    return false;
}

int PrintHelp(const std::vector<Subcommand>& commands) {
    std::string text =
        "Usage: orvant-installer [DISPLAY=display] [XAUTHORITY=file] [QT_SCALE_FACTOR=factor]\n"
        "                        [--started-user user]\n"
        "       orvant-installer COMMAND [OPTIONS]   (COMMAND --help for its options)\n"
        "\n"
        "Without a command the program opens its window on the given display; desktop\n"
        "users start it from the menu through orvant-installer-launcher.\n";
    if (!commands.empty()) {
        text += "\nCommands (run as root, no display needed):\n";
        for (const Subcommand& command : commands) {
            if (command.hidden)
                continue;
            std::string name = command.name;
            name.resize(std::max<std::size_t>(name.size() + 2, 10), ' ');
            text += "  " + name + command.summary + "\n";
        }
    }
    text += "\nSee orvant-installer(1).\n";
    std::fputs(text.c_str(), stdout);
    return 0;
}

// The windows draw with the raster engine only. Without this, Qt's GLX
// integration loads the Mesa drivers (as root) just to choose a visual: a
// large share of the time until the window appears.
void UseNoOpenGl() {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
}

int RunSubcommand(const std::vector<Subcommand>& commands, const Privilege::CommandLine& line,
                  const Privilege::CallerEnvironment& caller,
                  std::vector<Privilege::Note>& notes, char* program,
                  const std::function<void()>& beforePrepare) {
    std::string words;
    for (const Subcommand& command : commands) {
        if (line.subcommand == command.name) {
            QtArguments arguments(program);
            if (command.window) {
                const std::size_t before = notes.size();
                if (OpenSession(line, caller, notes).refused) {
                    for (std::size_t i = before; i < notes.size(); ++i)
                        std::fprintf(stderr, "orvant-installer: %s\n", notes[i].text.c_str());
                    return 2;
                }
                UseNoOpenGl();
                QApplication app(arguments.argc, arguments.argv);
                if (beforePrepare)
                    beforePrepare();
                return command.run(line, notes);
            }
            QCoreApplication app(arguments.argc, arguments.argv);
            if (beforePrepare)
                beforePrepare();
            return command.run(line, notes);
        }
        if (command.hidden)
            continue;
        words += words.empty() ? "" : ", ";
        words += command.name;
    }
    std::fprintf(stderr, "orvant-installer: unknown command \"%s\"; commands: %s\n",
                 Privilege::Printable(line.subcommand).c_str(),
                 words.empty() ? "none" : words.c_str());
    return 2;
}

// Under pkexec root acts for someone else: only the window, with the inputs
// it is checked on, may be started that way.
int RefuseUnderPkexec(const Privilege::CommandLine& line, std::vector<Privilege::Note>& notes) {
    std::string what;
    if (!line.subcommand.empty())
        what = "command \"" + Privilege::Printable(line.subcommand) + "\"";
    else
        for (const std::string& argument : line.ignored)
            what += (what.empty() ? "argument \"" : ", \"") + Privilege::Printable(argument) + "\"";
    notes.push_back({Core::Logger::ErrorLevel,
                     "CommandLine: " + what + " refused: started through pkexec"});
    try {
        PrepareLog(notes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvant-installer: %s\n", error.what());
    }
    std::fputs("orvant-installer: refused: started through pkexec, only DISPLAY=, XAUTHORITY= and "
               "--started-user are accepted\n",
               stderr);
    return 2;
}

int RunProgram(int argc, char** argv, const std::vector<Subcommand>& commands,
               const ProgramHooks& hooks) {
    // Before anything is made: files and children get the program's modes,
    // not the caller's.
    ::umask(022);
    try {
        Core::Logger::SetSystemInfo(std::make_unique<Platform::SystemInfoCollector>());
        Core::Logger::SetSinkFactory(Network::LogsSender::Factory());
        std::vector<Privilege::Note> notes;
        const Privilege::CallerEnvironment caller = ::geteuid() == 0
                                                        ? Privilege::RebuildEnvironment(notes)
                                                        : Privilege::CallerEnvironment::Current();
        if (hooks.afterEnvironment)
            hooks.afterEnvironment();
        // What every child starts with, before a window's session adds to it.
        Privilege::KeepChildEnvironment();
        const std::function<void()>& beforePrepare = hooks.beforePrepare;
        const Privilege::CommandLine line = Privilege::CommandLine::Parse(argc, argv);
        if (::geteuid() == 0 && caller.UnderPkexec() &&
            (!line.subcommand.empty() || !line.ignored.empty()))
            return RefuseUnderPkexec(line, notes);
        char* program = argc > 0 && argv[0] ? argv[0] : const_cast<char*>("orvant-installer");
        if (!line.subcommand.empty())
            return RunSubcommand(commands, line, caller, notes, program, beforePrepare);
        if (AsksForHelp(line))
            return PrintHelp(commands);
        for (const std::string& ignored : line.ignored)
            notes.push_back({Core::Logger::WarnLevel,
                             "CommandLine: ignoring argument \"" + Privilege::Printable(ignored) +
                                 "\""});

        const Privilege::Session session = OpenSession(line, caller, notes);
        if (session.refused) {
            PrepareLog(notes);
            return Refuse("the display cannot be used; see the log file");
        }
        if (session.startedUser)
            QDependent::SetCheckedArguments({QStringLiteral("--started-user"),
                                             QString::fromStdString(session.startedUser->name)});

        QtArguments arguments(program);
        UseNoOpenGl();
        QDependent::Application app(arguments.argc, arguments.argv);
        if (beforePrepare)
            beforePrepare();
        StartRequest request;
        request.notes = notes;
        request.uploadLog = true;
        Prepare(request);
        Core::Logger::HoldSending(true);
        if (app.Prepare() != 0)
            return 2;
        // The window was asked for in show(); the uploads start with the loop.
        QTimer::singleShot(0, [] { Core::Logger::HoldSending(false); });
        const int code = app.exec();
        QDependent::BrowserDiscovery::Instance().Finish();
        // What the worker still logs goes out before uploads stop.
        Core::GlobalHolder::GetWorker().Stop();
        Core::Logger::EnableSending(false);
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvant-installer: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "orvant-installer: unexpected error\n");
        return 1;
    }
}

}  // namespace

int Start(int argc, char** argv, const ProgramHooks& hooks) {
    return RunProgram(argc, argv, Commands(), hooks);
}

}  // namespace Kavrel::App
