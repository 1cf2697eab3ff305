#pragma once

// Which key press sends the composer's message on the desktop.

#include <Qt>

namespace tavik::shortcuts {

// The composing (pre-edit) range of a text field; -1 for both when none.
struct ComposingRange {
    int start = -1;
    int end = -1;
};

// True exactly for Return or the keypad's Enter with none of Alt, Control, Meta and Shift held and no
// composing range open. Shift+Enter and Enter while an input method composes stay text input.
bool desktopSendKey(int key, ComposingRange composing, bool alt, bool control, bool meta, bool shift);

}  // namespace tavik::shortcuts
