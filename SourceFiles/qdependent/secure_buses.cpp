#include "qdependent/secure_buses.h"

#include <cstdlib>
#include <optional>

#include <QDBusConnection>
#include <QString>

#include "core/logger.h"
#include "privilege/buses.h"
#include "privilege/command_line.h"

// Last: Xlib's macros (Status, CurrentTime, None) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Kavrel::QDependent {
namespace {

using Core::Logger;

// The name the toolkit's accessibility bridge connects under: a connection
// made under it first is the one the bridge gets, whatever address it finds.
const char* const kAccessibilityConnection = "a11y";

void Note(std::vector<Privilege::Note>& notes, Logger::Level level, const std::string& text) {
    notes.push_back({level, "Buses: " + text});
}

}  // namespace

std::string PublishedAccessibilityBus(const std::string& display) {
    if (display.empty())
        return {};
    Display* connection = ::XOpenDisplay(display.c_str());
    if (!connection)
        return {};
    std::string address;
    const Atom property = ::XInternAtom(connection, "AT_SPI_BUS", True);
    if (property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        if (::XGetWindowProperty(connection, DefaultRootWindow(connection), property, 0, 1024,
                                 False, XA_STRING, &type, &format, &items, &left,
                                 &data) == Success &&
            data) {
            if (type == XA_STRING && format == 8)
                address.assign(reinterpret_cast<const char*>(data), items);
            ::XFree(data);
        }
    }
    ::XCloseDisplay(connection);
    return address;
}

std::string SecureBuses(const Privilege::CallerEnvironment& caller, const std::string& display,
                        uid_t owner, std::vector<Privilege::Note>& notes) {
    std::string why;
    std::string taken;
    std::string toolkitSession = Privilege::kNoBus;
    const std::string session = caller.sessionBus
                                    ? *caller.sessionBus
                                    : "unix:path=/run/user/" + std::to_string(owner) + "/bus";
    if (const std::optional<std::string> accepted =
            Privilege::CheckBusAddress(session, owner, &why)) {
        taken = *accepted;
        toolkitSession = *accepted;
        Note(notes, Logger::InfoLevel,
             "session bus " + Privilege::Printable(*accepted) + " of uid " + std::to_string(owner));
    } else {
        Note(notes, Logger::WarnLevel,
             "running without a session bus: " + Privilege::Printable(session) + ": " + why);
    }

    const std::string published = PublishedAccessibilityBus(display);
    std::string accessibility = Privilege::kNoBus;
    if (published.empty()) {
        Note(notes, Logger::InfoLevel, "the display publishes no accessibility bus");
    } else if (const std::optional<std::string> accepted =
                   Privilege::CheckBusAddress(published, owner, &why)) {
        accessibility = *accepted;
        Note(notes, Logger::InfoLevel,
             "accessibility bus " + Privilege::Printable(accessibility) + " of uid " +
                 std::to_string(owner));
        // A user's session bus lets only its owner in, and the toolkit's
        // bridge reads the display's accessibility bus only once it has a
        // session bus: the accessibility bus, which admits root, is that.
        if (owner != 0)
            toolkitSession = accessibility;
    } else {
        Note(notes, Logger::WarnLevel,
             "running without the accessibility bus: " + Privilege::Printable(published) + ": " +
                 why);
    }
    // For the toolkit, which reads it there; children never see it.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", toolkitSession.c_str(), 1);
    QDBusConnection::connectToBus(QString::fromStdString(accessibility),
                                  QString::fromLatin1(kAccessibilityConnection));
    return taken;
}

}  // namespace Kavrel::QDependent
