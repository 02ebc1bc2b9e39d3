/*
 * Loads smart-card libraries in a child process and brings back one line of JSON about what they
 * report. RunProbe is the parent's half: it starts the program with the context's root directory
 * handed over as descriptor 3 and turns the outcome into a ProbeAnswer. RunProbeCommand is the
 * child's half: it checks the arguments and goes on to a PKCS#11 module or to PC/SC. Both routes
 * end in Answer or Failure, which print the JSON and end the process, so code after such a call is
 * not reached. Refused arguments go through Usage instead, which returns and leaves stdout empty.
 */
#include "readiness/probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <vector>

#include <PCSC/winscard.h>
#include <p11-kit/pkcs11.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/linux/library_symbols.h"
#include "platform/linux/process_runner.h"
#include "privilege/command_line.h"

namespace Kavrel::Readiness {
namespace {

// The one line of the answer; the process ends at once afterwards, so that
// a library's own clean-up at exit cannot take the answer with it.
[[noreturn]] void Answer(const QJsonObject& json, int code) {
    // Compact JSON has no raw line break, since those inside strings are escaped, so the one added
    // here marks the end of the answer.
    const QByteArray line = QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    // _Exit does not flush stdio buffers; without this call the answer could be lost.
    std::fflush(stdout);
    std::_Exit(code);
}

// Fields already in json are kept, so a caller can add facts such as service. It does not return,
// which is why callers go on to use the value they checked without an else.
[[noreturn]] void Failure(const std::string& error, QJsonObject json = {}) {
    json.insert("ok", false);
    json.insert("error", QString::fromStdString(error));
    Answer(json, 1);
}

// A fixed-width, blank-padded PKCS#11 text field.
QString Field(const CK_UTF8CHAR* text, std::size_t size) {
    // PKCS#11 does not zero-terminate these fields, so the length has to come from the array's
    // size.
    return QString::fromUtf8(reinterpret_cast<const char*>(text), int(size)).trimmed();
}

QString Version(const CK_VERSION& version) {
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

// Pads to at least eight digits and cuts nothing: 48 becomes 0x00000030.
QString Hex(unsigned long value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// One attribute's value, or nothing when the token will not give it.
QByteArray Attribute(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session,
                     CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    // Without a buffer the first call only asks for the length; the second fills a buffer of that
    // size.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // A length of CK_UNAVAILABLE_INFORMATION means that there is no value to read. The limit of 1
    // MiB (1UL << 20 is 1048576 bytes) bounds the allocation and keeps the casts to int in range.
    if (functions.C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > (1UL << 20))
        return QByteArray();
    QByteArray value(int(attribute.ulValueLen), '\0');
    attribute.pValue = value.data();
    if (functions.C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK)
        return QByteArray();
    // The second call may report a shorter value than the first, and the rest of the buffer would
    // be zero bytes.
    value.truncate(int(attribute.ulValueLen));
    return value;
}

// The certificates every token shows without logging in: a session that is
// never logged into sees public objects only, and no PIN is ever asked for.
QJsonArray TokenCertificates(CK_FUNCTION_LIST& functions) {
    QJsonArray tokens;
    CK_ULONG count = 0;
    // CK_TRUE limits the list to slots that hold a token, and without a buffer the call only
    // counts them. A failure gives the same empty list as no token at all, so the module's answer
    // is still a success.
    if (functions.C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0)
        return tokens;
    std::vector<CK_SLOT_ID> slotIds(count);
    if (functions.C_GetSlotList(CK_TRUE, slotIds.data(), &count) != CKR_OK)
        return tokens;
    // count goes in as the room available and comes out as the number written, which is smaller if
    // a token was pulled out between the two calls.
    slotIds.resize(count);
    for (const CK_SLOT_ID slot : slotIds) {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        QJsonObject token{{"slot", int(slot)}};
        // A failure here only leaves these three fields out; the slot is still opened and listed.
        if (functions.C_GetTokenInfo(slot, &info) == CKR_OK) {
            token.insert("model", Field(info.model, sizeof info.model));
            token.insert("login_required", (info.flags & CKF_LOGIN_REQUIRED) != 0);
            token.insert("initialized", (info.flags & CKF_TOKEN_INITIALIZED) != 0);
        }
        CK_SESSION_HANDLE session = 0;
        // PKCS#11 requires CKF_SERIAL_SESSION; without CKF_RW_SESSION beside it the session is
        // read-only.
        CK_RV rv = functions.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) {
            // A token that cannot be opened costs only its own entry, which then has an error and
            // no certificates key.
            token.insert("error", "C_OpenSession returned " + Hex(rv));
            tokens.append(token);
            continue;
        }
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_ATTRIBUTE wanted{CKA_CLASS, &certificateClass, sizeof certificateClass};
        QJsonArray certificates;
        rv = functions.C_FindObjectsInit(session, &wanted, 1);
        if (rv == CKR_OK) {
            CK_OBJECT_HANDLE objects[16];
            CK_ULONG found = 0;
            // Handles come in batches of up to 16 until a batch is empty, a call fails or 64
            // certificates are held. The limit is tested between batches, so the array can end
            // above it: 63 and a full batch make 79.
            while (certificates.size() < 64 &&
                   functions.C_FindObjects(session, objects, 16, &found) == CKR_OK && found > 0)
                for (CK_ULONG i = 0; i < found; ++i) {
                    const QByteArray value = Attribute(functions, session, objects[i], CKA_VALUE);
                    // Only the value is required. A missing label or id comes out as an empty
                    // string.
                    if (value.isEmpty())
                        continue;
                    certificates.append(QJsonObject{
                        {"value", QString::fromLatin1(value.toBase64())},
                        {"label", QString::fromUtf8(Attribute(functions, session, objects[i], CKA_LABEL))},
                        {"id", QString::fromLatin1(Attribute(functions, session, objects[i], CKA_ID).toHex())},
                    });
                }
            functions.C_FindObjectsFinal(session);
        } else {
            token.insert("error", "C_FindObjectsInit returned " + Hex(rv));
        }
        functions.C_CloseSession(session);
        // Set after a failed search too, so an entry can have an error and an empty certificates
        // list together.
        token.insert("certificates", certificates);
        tokens.append(token);
    }
    return tokens;
}

// Takes the module through loading, C_GetFunctionList, C_Initialize and C_GetInfo, each of which
// needs the one before. A failed step ends the process with an error that says which it was.
int ProbeModule(const std::string& path, bool certificates) {
    // RTLD_NOW resolves the module's undefined functions here, so a missing one shows as a load
    // error and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries
    // loaded afterwards.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = ::dlerror();
        Failure(std::string("cannot load: ") + (error ? error : "unknown error"));
    }
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
    if (!getFunctionList)
        Failure("not a PKCS#11 module: no C_GetFunctionList");
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_RV rv = getFunctionList(&functions);
    if (rv != CKR_OK || !functions)
        Failure("C_GetFunctionList returned " + Hex(rv).toStdString());
    rv = functions->C_Initialize(nullptr);
    // A module that is already initialised can be used as it is, so that code is no failure.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        Failure("C_Initialize returned " + Hex(rv).toStdString());
    CK_INFO info;
    std::memset(&info, 0, sizeof info);
    rv = functions->C_GetInfo(&info);
    if (rv != CKR_OK)
        Failure("C_GetInfo returned " + Hex(rv).toStdString());
    QJsonObject json{
        {"ok", true},
        {"cryptoki_version", Version(info.cryptokiVersion)},
        {"manufacturer", Field(info.manufacturerID, sizeof info.manufacturerID)},
        {"description", Field(info.libraryDescription, sizeof info.libraryDescription)},
        {"library_version", Version(info.libraryVersion)},
    };
    // Has to stay between C_Initialize and C_Finalize, as the token calls need an initialised
    // module.
    if (certificates)
        json.insert("tokens", TokenCertificates(*functions));
    functions->C_Finalize(nullptr);
    Answer(json, 0);
}

// The PC/SC library is opened by the probe alone: linked, it would load
// with every start of the program.
struct Pcsc {
    // decltype only takes the type from the header and does not use the function, so these members
    // create no link dependency and still follow the declared signatures.
    decltype(&SCardEstablishContext) establish = nullptr;
    decltype(&SCardListReaders) listReaders = nullptr;
    decltype(&SCardGetStatusChange) statusChange = nullptr;
    decltype(&SCardFreeMemory) freeMemory = nullptr;
    decltype(&SCardReleaseContext) release = nullptr;
    decltype(&pcsc_stringify_error) describe = nullptr;
};

// The library handle is not closed, because the returned pointers lead into the library until the
// process ends.
Pcsc LoadPcsc() {
    using Platform::Resolve;
    void* library = ::dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        Failure(std::string("the PC/SC library cannot be loaded: ") + ::dlerror(),
                QJsonObject{{"service", false}});
    Pcsc pcsc;
    // One missing function ends the process, so ProbePcsc never works with a partly filled struct.
    if (!Resolve(library, "SCardEstablishContext", pcsc.establish) ||
        !Resolve(library, "SCardListReaders", pcsc.listReaders) ||
        !Resolve(library, "SCardGetStatusChange", pcsc.statusChange) ||
        !Resolve(library, "SCardFreeMemory", pcsc.freeMemory) ||
        !Resolve(library, "SCardReleaseContext", pcsc.release) ||
        !Resolve(library, "pcsc_stringify_error", pcsc.describe))
        Failure("the PC/SC library lacks a function the probe uses",
                QJsonObject{{"service", false}});
    return pcsc;
}

// The service field tells two failures apart: false when no context could be had, true when there
// was a context but the readers could not be listed.
int ProbePcsc() {
    const Pcsc pcsc = LoadPcsc();
    SCARDCONTEXT context = 0;
    LONG rv = pcsc.establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS)
        Failure(pcsc.describe(rv), QJsonObject{{"service", false}});
    QJsonArray readers;
    LPSTR names = nullptr;
    // SCARD_AUTOALLOCATE makes the library allocate the list and store its address through the
    // string argument. That is why the address of names is passed, cast to LPSTR, and why
    // freeMemory must give the list back.
    DWORD length = SCARD_AUTOALLOCATE;
    // SCARD_E_NO_READERS_AVAILABLE is not a failure: the answer is then ok with an empty readers
    // list.
    rv = pcsc.listReaders(context, nullptr, reinterpret_cast<LPSTR>(&names), &length);
    if (rv == SCARD_S_SUCCESS && names) {
        // The names stand one after another, each zero-terminated, with an empty one at the end.
        // For "A\0BC\0\0" the steps are 2 and 3 bytes, and then *name is zero.
        for (const char* name = names; *name; name += std::strlen(name) + 1) {
            SCARD_READERSTATE state;
            std::memset(&state, 0, sizeof state);
            state.szReader = name;
            // SCARD_STATE_UNAWARE asks for the present state, and the timeout of 0 below keeps the
            // call from waiting for a change.
            state.dwCurrentState = SCARD_STATE_UNAWARE;
            const LONG status = pcsc.statusChange(context, 0, &state, 1);
            // A reader whose state cannot be read is still listed, as one without a card.
            const bool card = status == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_PRESENT);
            readers.append(QJsonObject{{"name", QString::fromUtf8(name)}, {"card", card}});
        }
        // The list belongs to the context, so it is freed before the context is released.
        pcsc.freeMemory(context, names);
    } else if (rv != SCARD_E_NO_READERS_AVAILABLE) {
        pcsc.release(context);
        Failure(pcsc.describe(rv), QJsonObject{{"service", true}});
    }
    pcsc.release(context);
    Answer(QJsonObject{{"ok", true}, {"service", true}, {"readers", readers}}, 0);
}

// The returned 2 is passed up as the command's result. RunProbe finds no JSON in that case and
// puts this stderr text into its failure message.
int Usage(const char* text) {
    std::fprintf(stderr, "orvant-installer %s: %s\n", kProbeCommand, text);
    return 2;
}

}  // namespace

// The order is the search order, and the first directory that holds the module wins. Entries must
// begin with a slash, because ProbeKnownModule cuts off the first character.
const std::vector<std::string>& ModuleDirectories() {
    static const std::vector<std::string> kDirectories = {
        "/usr/lib", "/usr/lib64", "/usr/lib/x86_64-linux-gnu", "/usr/local/lib"};
    return kDirectories;
}

// Compares the whole name, so one with a slash or ".." in it is refused before it can become part
// of a path.
bool IsKnownModule(const std::string& name) {
    return name == kRutokenModule || name == kJacartaModule;
}

namespace {

// The descriptor the parent hands its root directory on.
constexpr int kRootFd = 3;

int ProbeKnownModule(const std::string& name, bool certificates, bool inheritedRoot) {
    if (!IsKnownModule(name))
        return Usage("only the kits' own token libraries are loaded");
    struct stat info {};
    // Tested before the search, so that a missing or wrong descriptor is refused as a bad argument
    // and not reported as a module that is not installed.
    if (inheritedRoot && (::fstat(kRootFd, &info) != 0 || !S_ISDIR(info.st_mode)))
        return Usage("descriptor 3 is not a directory");
    for (const std::string& directory : ModuleDirectories()) {
        // fstatat ignores the descriptor for an absolute path, so the leading slash has to go:
        // "/usr/lib" gives "usr/lib/librtpkcs11ecp.so".
        const std::string relative = directory.substr(1) + "/" + name;
        const int found = inheritedRoot
                              ? ::fstatat(kRootFd, relative.c_str(), &info, 0)
                              : ::stat(("/" + relative).c_str(), &info);
        // Both calls follow symbolic links, so a link to a regular file counts. dlopen takes a
        // path and no directory descriptor, hence the way through /proc/self/fd/3/.
        if (found == 0 && S_ISREG(info.st_mode))
            return ProbeModule((inheritedRoot ? "/proc/self/fd/3/" : "/") + relative, certificates);
    }
    Failure("not installed");
}

}  // namespace

// Takes the optional --root-fd pair off first, so the forms below are told apart by the count of
// what is left: "--root-fd 3 pkcs11 NAME" leaves two. The pcsc form accepts the pair but does not
// use the directory.
int RunProbeCommand(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    bool inheritedRoot = false;
    if (arguments.size() >= 2 && arguments[0] == "--root-fd") {
        if (arguments[1] != std::to_string(kRootFd))
            return Usage("the root directory comes on descriptor 3");
        inheritedRoot = true;
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() == 1 && arguments[0] == "pcsc")
        return ProbePcsc();
    if (arguments.size() == 2 && arguments[0] == "pkcs11")
        return ProbeKnownModule(arguments[1], false, inheritedRoot);
    if (arguments.size() == 3 && arguments[0] == "pkcs11" && arguments[2] == "certificates")
        return ProbeKnownModule(arguments[1], true, inheritedRoot);
    return Usage("arguments: [--root-fd 3] pkcs11 MODULE-NAME [certificates] | pcsc");
}

// answered means that the child printed a JSON object, even one with ok set to false; the failure
// texts then stay empty.
ProbeAnswer RunProbe(const Context& context, const QStringList& arguments) {
    Platform::ProcessOptions options;
    options.program =
        context.probeProgram.isEmpty() ? QStringLiteral("/proc/self/exe") : context.probeProgram;
    options.arguments = QStringList{QString::fromLatin1(kProbeCommand), QStringLiteral("--root-fd"),
                                    QString::number(kRootFd)} +
                        arguments;
    options.finishMsecs = context.probeMsecs;
    // The child finds its libraries under this directory and nowhere else.
    const int root = ::open(context.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ProbeAnswer answer;
    if (root < 0) {
        answer.failureEn = "the check could not be started: " + context.root.string() +
                           ": " + std::strerror(errno);
        answer.failureRu = "проверку не удалось запустить";
        return answer;
    }
    options.descriptor3 = root;
    const Platform::ProcessResult run = Platform::RunProcess(options);
    ::close(root);
    if (!run.started) {
        answer.failureEn = "the check could not be started: " + run.errorText.toStdString();
        answer.failureRu = "проверку не удалось запустить";
        return answer;
    }
    // Comes before the parsing, so a child that ran out of time counts as unanswered even if it
    // printed something.
    if (run.TimedOut()) {
        // Rounds up to whole seconds: 5000 gives 5999 / 1000 = 5, and 1500 gives 2499 / 1000 = 2.
        const std::string seconds = std::to_string((context.probeMsecs + 999) / 1000);
        answer.failureEn = "no answer within " + seconds + " s; the check was ended";
        answer.failureRu = "нет ответа за " + seconds + " с, проверка прервана";
        return answer;
    }
    QJsonParseError error{};
    // The exit code is not consulted here, because a failure reported with code 1 is an answer
    // too.
    const QJsonDocument document = QJsonDocument::fromJson(run.output.trimmed(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        answer.answered = true;
        answer.json = document.object();
        return answer;
    }
    // No answer: the library took the child down (a signal's number is the
    // exit code), or the arguments were refused.
    answer.failureEn = "the check ended without an answer (status " +
                       std::to_string(run.exitCode) + ")" +
                       (run.errors.isEmpty()
                            ? std::string()
                            : ": " + Privilege::Printable(run.errors.trimmed().toStdString(), 160));
    answer.failureRu = "проверка завершилась аварийно";
    return answer;
}

}  // namespace Kavrel::Readiness
