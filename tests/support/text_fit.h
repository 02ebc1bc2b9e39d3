#pragma once

#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace TestSupport {

// A text that does not fit where its widget draws it.
struct ClippedText {
    QString widget;  // object names, or class names, from the top down
    QString text;
    QSize needed;
    QRect room;  // in the widget's coordinates: what its parents leave on screen

    QString Describe() const;
    QJsonObject ToJson() const;
};

struct TextFit {
    QStringList measured;  // every shown text, clipped or not
    QList<ClippedText> clipped;
};

// Measures the text of every shown label and button under root the way Qt
// lays it out (the widget's own font), against the part of the widget that
// its own frame and padding and its parents leave for it.
TextFit MeasureTexts(const QWidget* root);

// What a render tool drew, picture by picture, for the test that reads it
// back: each picture's size in the program's pixels, the texts it shows and
// those that do not fit, and the screen's pixel ratio.
class TextFitReport {
public:
    // Measures the shown widget; what does not fit also goes to stderr.
    void Add(const QString& picture, const QWidget* shown);
    bool Write(const QString& path) const;

private:
    QJsonObject pictures_;
};

}  // namespace TestSupport
