#include "tavik_messenger/desktop/shortcuts.h"

namespace tavik::shortcuts {

bool desktopSendKey(int key, ComposingRange composing, bool alt, bool control, bool meta, bool shift) {
    // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter.
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    if (alt || control || meta || shift) return false;
    const bool composingOpen = composing.start >= 0 && composing.end >= 0 && composing.start != composing.end;
    return !composingOpen;
}

}  // namespace tavik::shortcuts
