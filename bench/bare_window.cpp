// The floor for the start-up benchmark: a bare Qt window of the program's
// size and title, shown as soon as the toolkit is up.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Кавриль"));
    window.setFixedSize(800, 610);
    window.show();
    return app.exec();
}
