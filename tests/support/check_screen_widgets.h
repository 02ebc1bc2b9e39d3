#pragma once

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace TestSupport {

// The check screen's widgets a test drives, found by the object names the
// form gives them. A name the form lost ends the test run with that name.
struct CheckScreenWidgets {
    explicit CheckScreenWidgets(const QObject* screen);

    QPushButton* startCheckingButton;
    QPushButton* restartCheckingButton;
    QPushButton* startConfigureButton;
    QPushButton* stopConfigureButton;
    QPushButton* continueConfigureButton;
    QPushButton* finishConfigureButton;
    QFrame* rightFrame;
    QFrame* pkgStatusFrame;
    QFrame* messagePopupFrame;
    QBoxLayout* messagePopupFrameLayout;
    QFrame* installKitSelectionFrame;
    QFrame* browserSelectionFrame;
    QFrame* bodyWidgetFrame;
    QBoxLayout* bodyWidgetFrameLayout;
    QLabel* headerTitleLabel;
    QLabel* headerDescriptionLabel;
};

// The child of that type and object name; fatal when there is none.
template <typename T>
T* Named(const QObject* parent, const char* name) {
    T* child = parent->findChild<T*>(QLatin1String(name));
    if (!child)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return child;
}

}  // namespace TestSupport
