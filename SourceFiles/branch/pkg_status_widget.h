#pragma once

#include <QString>
#include <QWidget>

#include <map>

class QFrame;
class QLabel;
class QMovie;
class QVBoxLayout;

namespace Kavrel::Branch {

// The status list of a check: one row (icon and text) per item.
class PkgStatusWidget : public QWidget {
    Q_OBJECT
public:
    enum class Status : int {
        Waiting = 0,
        Checking,
        NotFound,
        Found,
        Installing,
        Downloading,
        DownloadFailed,
        InstallFailed,
        Installed,
        ConfigureFailed,
        InstallTimedOut,
    };

    explicit PkgStatusWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // A new row in the waiting state; a name that already has a row is ignored.
    void AddPkg(const QString& name);
    // The same, placed just after the row named after (at the end when it has none).
    void AddPkgAfter(const QString& name, const QString& after);
    // percentages is read only for Downloading. A name without a row is ignored.
    void SetStatus(const QString& name, Status status, int percentages = 0);
    // What the row's fixed text leaves out (a version too old, say): its
    // tooltip and screen-reader description. A name without a row is ignored.
    void SetNote(const QString& name, const QString& note);
    // A line under the row's text, shown whole and wrapped (why it failed,
    // what it will do); empty: none. A name without a row is ignored.
    void SetDetail(const QString& name, const QString& detail);
    // The row's detail label, or null.
    QLabel* DetailLabel(const QString& name) const;

signals:
    // A row took a new state (not the grey waiting one, and a download once,
    // not at every percentage): the row's text, for the screen reader.
    void RowChanged(const QString& text);

private:
    struct Pkg {
        Status status = Status::Waiting;
        QString name;
        QFrame* frame = nullptr;
        QLabel* icon = nullptr;
        QLabel* label = nullptr;
        QLabel* detail = nullptr;
    };

    Pkg CreatePkg(const QString& name);
    static void SetIcon(Pkg& pkg, const char* resource);
    static void StartLoader(Pkg& pkg);

    QVBoxLayout* layout_ = nullptr;
    std::map<QString, Pkg> pkgs_;
};

}  // namespace Kavrel::Branch
