/*
 * Lays a sheet or panel over a window, keeps input inside it, and removes it once it is finished.
 * The constructor takes the content over, installs the event filters, remembers the focus holder,
 * places everything and shows it. From then on the filters drive relayout on size changes, and
 * Esc, a backdrop click or the back button go through requestDismiss. The finished signal then
 * returns the focus, hides the sheet and schedules its deletion, in that order.
 */
#include "tavik_messenger/ui/bottom_sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "tavik_messenger/ui/host_window.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/rounded_shape.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {
namespace {

constexpr int kTopPadding = spacing::kL;
constexpr int kBottomPadding = spacing::kL;

}  // namespace

BottomSheet::BottomSheet(QWidget* window, QWidget* content, SheetOptions options)
    : ModalSurface(options.dismiss, window),
      window_(window),
      panel_(new QWidget(this)),
      scroll_(new QScrollArea(panel_)),
      content_(content),
      options_(options) {
    setObjectName(QStringLiteral("bottomSheet"));
    panel_->setObjectName(QStringLiteral("bottomSheetPanel"));
    const bool panel = options_.placement == SheetPlacement::BelowAppBar;
    setSurface(panel_, panel ? "panel" : "sheet");
    // The content's own square backgrounds (a bar, a page) stay inside the panel's rounded corners.
    if (panel) keepRounded(panel_);
    auto* layout = new QVBoxLayout(panel_);
    if (panel) {
        layout->setContentsMargins(0, 0, 0, 0);
    } else {
        layout->setContentsMargins(0, kTopPadding, 0, kBottomPadding);
    }
    layout->addWidget(scroll_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(content);
    content->installEventFilter(this);
    window_->installEventFilter(this);
    // The filter sits on the application because a child that accepts a mouse press never passes
    // it up to the sheet.
    qApp->installEventFilter(this);
    // Must run before the sheet calls setFocus below, or it would remember its own widget.
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && focused->window() == window_)
        returnFocus_ = focused;
    connect(this, &ModalSurface::finished, this, [this] {
        // Before hiding: a hidden focus holder would pass the focus along its own chain, which stays inside
        // the sheet, and the page's keys (Esc, Alt+Left) would then go nowhere.
        handFocusBack();
        hide();
        // Deferred, because closing can start in a handler of a widget inside the sheet that is
        // still running.
        deleteLater();
    });
    relayout();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    // Content without children yields a widget outside itself here, and the focus then stays on
    // the sheet.
    if (QWidget* first = content->nextInFocusChain(); first != nullptr && content->isAncestorOf(first)) {
        first->setFocus(Qt::PopupFocusReason);
    }
}

BottomSheet::~BottomSheet() {
    // The application outlives the sheet, so its filter comes off before the members that
    // eventFilter reads are gone.
    qApp->removeEventFilter(this);
}

void BottomSheet::handFocusBack() {
    QWidget* focused = QApplication::focusWidget();
    // The focus has already moved outside the sheet, so it is left where it is.
    if (focused != nullptr && focused != this && !isAncestorOf(focused)) return;
    if (returnFocus_ != nullptr && returnFocus_->isVisible() && returnFocus_->isEnabled() &&
        !isAncestorOf(returnFocus_)) {
        returnFocus_->setFocus(Qt::PopupFocusReason);
        return;
    }
    // The holder went away meanwhile: the window takes the keys rather than a closed sheet.
    if (focused != nullptr) focused->clearFocus();
}

void BottomSheet::relayout() {
    setGeometry(window_->rect());
    if (options_.placement == SheetPlacement::BelowAppBar) {
        const int top = appBarBottom(window_) + spacing::kXl;
        // In a window 800 wide, a wanted 1000 becomes 800 - 48 = 752, starting at x = 24. The
        // outer max keeps a tiny window, or an unset panelSize of -1, from giving a negative size.
        const int width = std::max(0, std::min(options_.panelSize.width(), window_->width() - 2 * spacing::kXl));
        const int height = std::max(0, std::min(options_.panelSize.height(), window_->height() - top - spacing::kXl));
        panel_->setGeometry((window_->width() - width) / 2, top, width, height);
        return;
    }
    const int width = std::min(window_->width(), spacing::kSheetMaxWidth);
    const int cap = static_cast<int>(window_->height() * options_.maxHeight);
    const int inner =
        content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
    // With a window 600 high and a share of 0.8 the cap is 480. Content of 300 gives 300 + 32 =
    // 332 with its top at 268, while content of 700 is held at 480 and scrolls.
    const int height = std::min(cap, inner + kTopPadding + kBottomPadding);
    panel_->setGeometry((window_->width() - width) / 2, window_->height() - height, width, height);
}

// Resize and LayoutRequest are only observed and go on to their widget, while a back press is
// consumed whatever requestDismiss decides.
bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        relayout();
    } else if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        relayout();
    } else if (event->type() == QEvent::MouseButtonPress &&
               static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Presses in other top-level windows, such as a dialog above, are not the sheet's to
        // handle.
        if (widget != nullptr && widget->window() == window_ && isVisible()) {
            requestDismiss();
            return true;
        }
    }
    return ModalSurface::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor scrim = QColor::fromRgba(currentTheme().colors.scrim);
    scrim.setAlphaF(0.32f);
    painter.fillRect(rect(), scrim);
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
    // Only the backdrop reaches here: the panel's own clicks stay in the panel.
    if (!panel_->geometry().contains(event->position().toPoint()) && dismissibleByTapOutside())
        requestDismiss();
    event->accept();
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        requestDismiss();
        event->accept();
        return;
    }
    ModalSurface::keyPressEvent(event);
}

// Returning true tells Qt that the Tab key is dealt with, even when nothing in the content can
// take the focus.
bool BottomSheet::focusNextPrevChild(bool next) {
    if (isClosed()) return QWidget::focusNextPrevChild(next);
    // Tab cycles inside the sheet; the window behind is not reachable while it is open.
    QList<QWidget*> chain;
    for (QWidget* w : content_->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(content_)) chain.append(w);
    }
    if (chain.isEmpty()) return true;
    // A focus outside the chain gives -1, so Tab goes to the first entry and Backtab to the last.
    // With three entries, Tab from 2 wraps to 0 and Backtab from 0 wraps to 2.
    int at = static_cast<int>(chain.indexOf(QApplication::focusWidget()));
    at = next ? (at + 1) % chain.size() : (at <= 0 ? chain.size() - 1 : at - 1);
    chain[at]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

int appBarBottom(QWidget* window) {
    int bottom = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->property("surface").toString() != QLatin1String("bar") || !widget->isVisible()) continue;
        const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
        // QRect::bottom() is the last row inside the rectangle, so a bar 56 high at the top has
        // bottom 55 and the edge is 56.
        if (area.top() <= 0) bottom = std::max(bottom, area.bottom() + 1);
    }
    return bottom;
}

// The sheet is already on screen when the task is returned, and it deletes itself after closing,
// so the caller must not delete it.
QCoro::Task<PageResult> showBottomSheet(QWidget* context, QWidget* content, SheetOptions options) {
    auto* sheet = new BottomSheet(hostWindow(context), content, options);
    return ModalSurface::whenClosed(sheet);
}

}  // namespace tavik::ui
