/*
 * Looks up the check screen's widgets once, by type and object name, so tests can use plain typed
 * pointers; Named ends the run on a miss, so no member is null after construction.
 */
#include "support/check_screen_widgets.h"

namespace TestSupport {

// The screen must be non-null and already built. The pointers are borrowed and die with its
// widgets. The search is recursive, so nested widgets are found, and asking for QBoxLayout accepts
// a vertical or a horizontal layout.
CheckScreenWidgets::CheckScreenWidgets(const QObject* screen)
    : startCheckingButton(Named<QPushButton>(screen, "startCheckingButton")),
      restartCheckingButton(Named<QPushButton>(screen, "restartCheckingButton")),
      startConfigureButton(Named<QPushButton>(screen, "startConfigureButton")),
      stopConfigureButton(Named<QPushButton>(screen, "stopConfigureButton")),
      continueConfigureButton(Named<QPushButton>(screen, "continueConfigureButton")),
      finishConfigureButton(Named<QPushButton>(screen, "finishConfigureButton")),
      rightFrame(Named<QFrame>(screen, "rightFrame")),
      pkgStatusFrame(Named<QFrame>(screen, "pkgStatusFrame")),
      messagePopupFrame(Named<QFrame>(screen, "messagePopupFrame")),
      messagePopupFrameLayout(Named<QBoxLayout>(screen, "messagePopupFrameLayout")),
      installKitSelectionFrame(Named<QFrame>(screen, "installKitSelectionFrame")),
      browserSelectionFrame(Named<QFrame>(screen, "browserSelectionFrame")),
      bodyWidgetFrame(Named<QFrame>(screen, "bodyWidgetFrame")),
      bodyWidgetFrameLayout(Named<QBoxLayout>(screen, "bodyWidgetFrameLayout")),
      headerTitleLabel(Named<QLabel>(screen, "headerTitleLabel")),
      headerDescriptionLabel(Named<QLabel>(screen, "headerDescriptionLabel")) {}

}  // namespace TestSupport
