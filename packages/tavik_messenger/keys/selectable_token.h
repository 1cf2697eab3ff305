#pragma once

// A long unbroken token (a fingerprint, a backup text) shown whole: monospaced, selectable, read-only and
// broken at any character to fit the width, as tall as its lines. A label would only break at spaces and
// push the page wider than the window.

#include <QTextEdit>

namespace tavik {

class SelectableToken : public QTextEdit {
    Q_OBJECT
public:
    SelectableToken(const QString& text, int pixelSize, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

}  // namespace tavik
