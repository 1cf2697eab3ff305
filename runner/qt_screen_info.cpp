/*
 * Copies Qt's current screen data into plain platform structs on each call, so the results hold no
 * pointer to a QScreen and do not follow later changes.
 */
#include "qt_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace tavik::runner {
namespace {

platform::Rect toRect(const QRect& r) {
    return platform::Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

platform::ScreenDetails describe(const QScreen& screen) {
    // The first rectangle is the whole screen, the second what panels and docks leave free.
    return platform::ScreenDetails{screen.name().toStdString(), toRect(screen.geometry()),
                                   toRect(screen.availableGeometry()), screen.devicePixelRatio()};
}

}  // namespace

std::vector<platform::ScreenDetails> QtScreenInfo::screens() const {
    std::vector<platform::ScreenDetails> result;
    for (const QScreen* screen : QGuiApplication::screens()) result.push_back(describe(*screen));
    return result;
}

std::optional<platform::ScreenDetails> QtScreenInfo::primaryScreen() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without any screen the answer is empty.
    if (screen == nullptr) return std::nullopt;
    return describe(*screen);
}

}  // namespace tavik::runner
