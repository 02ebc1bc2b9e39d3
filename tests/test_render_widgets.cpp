/*
 * Runs the widget renderer as a separate process on a virtual X server, once per data row, and
 * inspects the PNG files it leaves behind. Each row pairs command-line arguments with the picture
 * names expected from them, so a new widget state needs only a new name in the table. A picture
 * passes when it loads, is wider and taller than 60 pixels and holds more than five colours.
 */
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_paths.h"
#include "xvfb.h"

// Every widget state drawn on a real X server: each picture must exist and
// show something. How they look is for a person to judge (KAVREL_RENDER_DIR
// keeps them).
class TestRenderWidgets : public QObject {
    Q_OBJECT
private slots:
    void pictures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("pictures");
        QTest::newRow("five browsers")
            << QStringList{}
            << QStringList{"browsers", "buttons", "kits_1_start", "kits_2_csp_jacarta",
                           "kits_3_rutoken_plugin", "kits_4_jacarta_collapsed", "status_list",
                           "steps_1_start", "steps_2_configuring", "steps_3_done", "steps_4_failed",
                           "summary_1_csp_rutoken", "summary_2_jacarta_web",
                           "summary_3_rutoken_full"};
        QTest::newRow("no browser") << QStringList{"--no-browsers"}
                                    << QStringList{"browsers_none", "summary_1_csp_rutoken"};
    }
    void pictures() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, pictures);
        Xvfb xvfb;
        if (!xvfb.Start("1280x1024x24"))
            QSKIP("Xvfb is not installed");
        QTemporaryDir temp;
        QString out = qEnvironmentVariable("KAVREL_RENDER_DIR");
        // With a folder to keep, each row writes into a subfolder named after its tag. Both rows
        // produce summary_1_csp_rutoken, and in one shared folder the second would overwrite the
        // first.
        out = out.isEmpty() ? temp.path() : out + "/" + QTest::currentDataTag();
        QProcess render;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's copy of the environment points at the virtual display; the test process
        // itself draws nothing.
        env.insert("DISPLAY", xvfb.Display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        render.setProcessEnvironment(env);
        render.start(TestSupport::Paths::kRenderWidgets,
                     QStringList{out} + args);
        // False after two minutes, and also when the program could not be started at all.
        QVERIFY(render.waitForFinished(120000));
        QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
        for (const QString& name : pictures) {
            const QImage image(out + "/" + name + ".png");
            QVERIFY2(!image.isNull(), qPrintable(name));
            QVERIFY(image.width() > 60 && image.height() > 60);
            // A blank picture gives a set of one colour and fails. Looking at every second pixel
            // both ways reads about a quarter of them, which is enough for this.
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    colours.insert(image.pixel(x, y));
            QVERIFY2(colours.size() > 5, qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestRenderWidgets)
#include "test_render_widgets.moc"
