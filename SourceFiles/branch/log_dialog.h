#pragma once

#include <cstdint>
#include <filesystem>

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace Kavrel::Branch {

// This run's log, for a person looking for what went wrong: wrapped, error
// lines marked, opened at the first error written since `from` (a byte
// offset: where the last check or configuration began), with the file's
// place shown and a way to copy it.
class LogDialog : public QDialog {
    Q_OBJECT
public:
    LogDialog(const std::filesystem::path& path, std::uint64_t from, QWidget* parent = nullptr);

    QPlainTextEdit* View() const { return view_; }
    QLabel* PathLabel() const { return pathLabel_; }
    QPushButton* CopyButton() const { return copyButton_; }
    // The block (line) the view opened at; -1 when the log had no error.
    int FirstErrorLine() const { return firstError_; }

private:
    void Copy();

    QPlainTextEdit* view_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    int firstError_ = -1;
};

}  // namespace Kavrel::Branch
