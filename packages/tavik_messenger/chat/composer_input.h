#pragma once

// The composer's text field: a plain-text edit that holds at most what one message can carry. A paste or
// a drop is cut before it goes in (a 50 MB clipboard never reaches the document); any other edit that
// goes over (typing, an input method, an inserted emoji) loses the part of its own insertion that does not
// fit. Either way cut() tells the screen. Image content inserted into it (dropped, or pasted through its own
// menu) is not turned into text: PNG, JPEG and WebP bytes are handed out through imageInserted() with the
// name they go out under ("clipboard.png", "clipboard.jpg", "clipboard.webp").

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>

#include "tavik_messenger/conversation/inserted_image.h"

class QMimeData;

namespace tavik {

class ComposerInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerInput(QWidget* parent = nullptr);

    // Inserts `text` at the caret (over the selection), as much as fits.
    void insertLimited(const QString& text);
    // Called after each change: removes what the last edit put in beyond the limit. True when it did.
    bool enforceLimit();
    // Wraps anywhere while `text` holds a long run without spaces, else at word boundaries: searching each
    // line of such a run for a word break costs seconds at the field's size. Call it before the text goes
    // in, so that the insertion is laid out once, in the right mode.
    void wrapFor(QStringView text);

signals:
    void cut();
    void imageInserted(const QByteArray& bytes, const QString& name);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Where the last edit put its text in (UTF-16 positions).
    int changedAt_ = 0;
    int changedLength_ = 0;
    bool wrapAnywhere_ = false;
};

}  // namespace tavik
