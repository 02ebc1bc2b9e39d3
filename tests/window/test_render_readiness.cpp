#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include "support/render_support.h"
#include "support/test_paths.h"
#include "support/xvfb.h"

// The readiness block drawn on a real X server, alone and in the window (at
// its opening size and made taller), at 100 % and at 200 %: the pictures
// exist at that scale, carry the status icons' colours, and every label and
// button text in them fits where it is drawn. How they look is for a person
// to judge as well (KAVREL_RENDER_DIR keeps them).
class TestRenderReadiness : public QObject {
    Q_OBJECT
private slots:
    void pictures_data() {
        QTest::addColumn<int>("scale");
        QTest::newRow("100%") << 1;
        QTest::newRow("200%") << 2;
    }
    void pictures() {
        QFETCH(int, scale);
        Xvfb xvfb;
        if (!xvfb.Start(RenderSupport::ScreenFor(scale)))
            QSKIP("Xvfb is not installed");
        QTemporaryDir temp;
        QString out = qEnvironmentVariable("KAVREL_RENDER_DIR");
        out = out.isEmpty() ? temp.path() : out + "/" + QTest::currentDataTag();
        QString error;
        const QJsonObject report = RenderSupport::Run(TestSupport::Paths::kRenderReadiness, {out},
                                                      xvfb.Display(), scale, &error);
        QVERIFY2(!report.isEmpty(), qPrintable(error));
        QCOMPARE(report["devicePixelRatio"].toDouble(), double(scale));
        const QJsonObject drawn = report["pictures"].toObject();
        QStringList clipped;
        for (const QString name :
             {"readiness_block", "readiness_certificates", "window_readiness",
              "window_readiness_resized", "window_readiness_wide"}) {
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

            const QJsonObject entry = drawn[name].toObject();
            const QJsonArray size = entry["size"].toArray();
            QCOMPARE(image.size(), QSize(size[0].toInt(), size[1].toInt()) * scale);
            QVERIFY2(!entry["measured"].toArray().isEmpty(), qPrintable(name));
            // The window names the certificate's owner; the masked reason is
            // for the log and the report.
            if (name == "readiness_certificates") {
                const QJsonArray texts = entry["measured"].toArray();
                QVERIFY(texts.contains("Сертификат Иванов И. И.: действует до 12.03.2027."));
                for (const QJsonValue& text : texts)
                    QVERIFY2(!text.toString().contains("3fa1c2d9"), qPrintable(text.toString()));
            }
            clipped << RenderSupport::Clipped(name, entry);
        }
        // The whole window, at the size the program opens it at, made
        // taller (the tool fails unless every row is then in sight) and wide.
        QCOMPARE(QImage(out + "/window_readiness.png").size(), QSize(800, 610) * scale);
        QCOMPARE(QImage(out + "/window_readiness_resized.png").size(), QSize(800, 900) * scale);
        // Maximised on a wide screen (the tool fails if the column stays narrow).
        QCOMPARE(QImage(out + "/window_readiness_wide.png").size(), QSize(1600, 900) * scale);
        // One warning a text: a failure message alone would be cut short.
        for (const QString& line : clipped)
            qWarning("text cut off: %s", qPrintable(line));
        QVERIFY2(clipped.isEmpty(), qPrintable(QString("%1 texts cut off").arg(clipped.size())));
    }
};

QTEST_GUILESS_MAIN(TestRenderReadiness)
#include "test_render_readiness.moc"
