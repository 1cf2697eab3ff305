#pragma once

// The composer row at the foot of an open conversation: the options button, the multi-line composer field
// (one to five lines high, growing with its text; it holds at most what one message can carry) and the
// send button. It holds no state of its own: the
// chat screen pushes the composer text and the sending flag in through update() and follows the user's
// edits through textEdited() (and the options button through optionsPressed()). The desktop keys (Enter
// sends) are an event filter the screen installs on input().
//
// Object names: "composer", "composer.options", "composer.optionsMenu", "composer.input", "composer.send",
// "composer.voice".

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "tavik_messenger/chat/composer_input.h"
#include "tavik_messenger/presentation/app_bar_actions.h"

class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace tavik {

class ComposerInput;

class ComposerRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 5;

    explicit ComposerRow(QWidget* parent = nullptr);

    // Replaces the field's text only when it differs from what the field last reported (the caret stays
    // put otherwise); no textEdited(). Cheap when nothing changed: the screen calls it on every redraw.
    void update(const QString& text, bool sending);
    QPlainTextEdit* input() const;
    // Inserts at the caret as much of `text` as fits (the paste keys).
    void insertText(const QString& text);
    QToolButton* sendButton() const { return send_; }
    QToolButton* optionsButton() const { return options_; }
    // Pops the options menu up over its button; a choice calls `onSelected` with the entry's value.
    QMenu* showOptions(const std::vector<MenuEntry>& entries, std::function<void(const QString&)> onSelected);
    // The voice button: shown only where the conversation takes voice messages.
    void setVoice(bool shown, bool enabled);
    QToolButton* voiceButton() const { return voice_; }

signals:
    // The user changed the text (typing, pasting, deleting).
    void textEdited(const QString& text);
    void sendPressed();
    // An insertion did not fit in one message and was cut.
    void textCut();
    void optionsPressed();
    void voicePressed();
    // Image content was dropped or pasted into the field (see ComposerInput).
    void imageInserted(const QByteArray& bytes, const QString& name);

private:
    void retranslate();
    void fitHeight();
    void textChanged();

    QToolButton* options_;
    ComposerInput* input_;
    QToolButton* send_;
    QPointer<QMenu> menu_;
    QToolButton* voice_;
    // update() is replacing the text: its change is not the user's.
    bool filling_ = false;
    bool enforcing_ = false;
    // The field's text as last set or reported; update() compares with it instead of copying the document.
    QString shown_;
    // The text update() was last given (it may have been cut on the way in) while the field still shows it.
    std::optional<QString> asked_;
};

}  // namespace tavik
