#pragma once

// The composer's desktop keys, installed as an event filter on the composer field. Enter (or the keypad's
// Enter) without modifiers and outside an input-method composition sends: the press, its repeats and its
// release are all consumed, and only a first press sends, and only while `allowed` holds. Control+V (also
// Meta+V on macOS, where Meta is the Control key) and Shift+Insert are always consumed and paste while
// `allowed` holds. Every other key reaches the field.
//
// `allowed` is "not sending, not leaving, and a conversation is in front".

#include <QObject>

#include <functional>

namespace tavik {

class ComposerKeyFilter : public QObject {
    Q_OBJECT
public:
    ComposerKeyFilter(std::function<bool()> allowed, std::function<void()> send, std::function<void()> paste,
                      QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> allowed_;
    std::function<void()> send_;
    std::function<void()> paste_;
    // Length of the input method's open pre-edit text; 0 while nothing is being composed.
    int preeditLength_ = 0;
};

}  // namespace tavik
