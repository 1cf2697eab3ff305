#pragma once

// The shared rules of the key-flow screens: the form check, bringing a field into view, and showing a
// KeyFlowFrame the way the window allows (a panel of at most 580 by 720 under the app bar from 700 by 600 up,
// a full page below).

#include <qcoro/qcorotask.h>
#include <QWidget>

#include "tavik_messenger/ui/page_result.h"

namespace tavik {

class KeyForm;
class KeyFlowFrame;

namespace key_flow {

// Where a revealed field stands, as a share of the visible height.
inline constexpr double kRevealAt = 0.3;
inline constexpr int kRevealMillis = 120;
// The panel of a wide window.
inline constexpr int kBoxWidth = 580;
inline constexpr int kBoxHeight = 720;

// Checks every field of the form; each failing field shows its error. When one failed, the first of them
// (in build order) gets the focus and, after the next frame if it is still shown, is scrolled to 0.3 of the
// visible height. True when all passed.
bool validateKeyForm(KeyForm& form);

// Scrolls the nearest scroll area above `widget` so that it stands at 0.3 of the visible height.
void reveal(QWidget* widget, bool animated);

// Narrower than 700 or lower than 600: the frame fills the window.
bool compact(QWidget* context);

// Shows the frame over the window of `context` and completes when it closes (closeSurface from inside, its
// back button, or Esc and system back while it is not busy).
QCoro::Task<ui::PageResult> showKeyFlow(QWidget* context, KeyFlowFrame* frame);

}  // namespace key_flow
}  // namespace tavik
