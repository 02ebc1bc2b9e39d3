#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_paths.h"
#include "xvfb.h"

// The readiness block drawn on a real X server, alone and in the window:
// both pictures exist and carry the status icons' colours. How they look is
// for a person to judge (KAVREL_RENDER_DIR keeps them).
class TestRenderReadiness : public QObject {
    Q_OBJECT
private slots:
    void pictures() {
        Xvfb xvfb;
        if (!xvfb.Start("1280x1024x24"))
            QSKIP("Xvfb is not installed");
        QTemporaryDir temp;
        QString out = qEnvironmentVariable("KAVREL_RENDER_DIR");
        out = out.isEmpty() ? temp.path() : out;
        QProcess render;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", xvfb.Display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        render.setProcessEnvironment(env);
        render.start(TestSupport::Paths::kRenderReadiness, {out});
        QVERIFY(render.waitForFinished(120000));
        QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
        for (const QString name : {"readiness_block", "window_readiness"}) {
            const QImage image(out + "/" + name + ".png");
            QVERIFY2(!image.isNull(), qPrintable(name));
            // Green, orange and red icons: ok, warning and failure rows.
            bool green = false, orange = false, red = false;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    green |= p == qRgb(0x2E, 0xAD, 0x5B);
                    orange |= p == qRgb(0xF2, 0x8C, 0x1E);
                    red |= p == qRgb(0xE6, 0x43, 0x43);
                }
            QVERIFY2(green && orange && red, qPrintable(name));
        }
        QCOMPARE(QImage(out + "/window_readiness.png").size(), QSize(800, 610));
    }
};

QTEST_GUILESS_MAIN(TestRenderReadiness)
#include "test_render_readiness.moc"
