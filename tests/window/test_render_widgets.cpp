#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include "support/render_support.h"
#include "support/test_paths.h"
#include "support/xvfb.h"

// Every widget state drawn on a real X server at 100 % and at 200 %: each
// picture exists at that scale, and every label and button text in it fits
// where it is drawn. How they look is for a person to judge as well
// (KAVREL_RENDER_DIR keeps them).
class TestRenderWidgets : public QObject {
    Q_OBJECT
private slots:
    void pictures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QStringList>("textless");  // pictures that show no text at all
        for (int scale : {1, 2}) {
            const QString at = QString(" %1%").arg(scale * 100);
            QTest::newRow(qPrintable("five browsers" + at))
                << QStringList{} << scale
                << QStringList{"browsers", "buttons", "kits_1_start", "kits_2_csp_jacarta",
                               "kits_3_rutoken_plugin", "kits_4_jacarta_collapsed",
                               "status_list", "steps_1_start", "steps_2_configuring",
                               "steps_3_done", "steps_4_failed", "summary_1_csp_rutoken",
                               "summary_2_jacarta_web", "summary_3_rutoken_full"}
                << QStringList{};
            QTest::newRow(qPrintable("no browser" + at))
                << QStringList{"--no-browsers"} << scale
                << QStringList{"browsers_none", "summary_1_csp_rutoken", "summary_2_jacarta_web",
                               "summary_3_rutoken_full"}
                << QStringList{"browsers_none"};  // an empty row; the summary card says why
        }
    }
    void pictures() {
        QFETCH(QStringList, args);
        QFETCH(int, scale);
        QFETCH(QStringList, pictures);
        QFETCH(QStringList, textless);
        Xvfb xvfb;
        if (!xvfb.Start(RenderSupport::ScreenFor(scale)))
            QSKIP("Xvfb is not installed");
        QTemporaryDir temp;
        QString out = qEnvironmentVariable("KAVREL_RENDER_DIR");
        out = out.isEmpty() ? temp.path() : out + "/" + QTest::currentDataTag();
        QString error;
        const QJsonObject report =
            RenderSupport::Run(TestSupport::Paths::kRenderWidgets, QStringList{out} + args,
                               xvfb.Display(), scale, &error);
        QVERIFY2(!report.isEmpty(), qPrintable(error));
        QCOMPARE(report["devicePixelRatio"].toDouble(), double(scale));
        const QJsonObject drawn = report["pictures"].toObject();
        QStringList names = drawn.keys();
        std::sort(pictures.begin(), pictures.end());
        QCOMPARE(names, pictures);

        QStringList clipped;
        for (const QString& name : pictures) {
            const QImage image(out + "/" + name + ".png");
            QVERIFY2(!image.isNull(), qPrintable(name));
            QVERIFY(image.width() > 60 && image.height() > 60);
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    colours.insert(image.pixel(x, y));
            QVERIFY2(colours.size() > 5, qPrintable(name));

            const QJsonObject entry = drawn[name].toObject();
            const QJsonArray size = entry["size"].toArray();
            QCOMPARE(image.size(), QSize(size[0].toInt(), size[1].toInt()) * scale);
            QVERIFY2(entry["measured"].toArray().isEmpty() == textless.contains(name),
                     qPrintable(name));
            clipped << RenderSupport::Clipped(name, entry);
        }
        // One warning a text: a failure message alone would be cut short.
        for (const QString& line : clipped)
            qWarning("text cut off: %s", qPrintable(line));
        QVERIFY2(clipped.isEmpty(), qPrintable(QString("%1 texts cut off").arg(clipped.size())));
    }
};

QTEST_GUILESS_MAIN(TestRenderWidgets)
#include "test_render_widgets.moc"
