/*
 * While a guard lives, Qt's messages are collected in a list instead of printed. A fatal one
 * prints the display advice and ends the process; otherwise the destructor replays the list, in
 * order, through the handler that was installed before. The handler is a plain function, so it
 * shares its state with the guard at file scope.
 */
#include "display_guard.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tavik::runner {
namespace {

// Copies the context's strings, because QMessageLogContext only borrows its pointers.
struct Held {
    QtMsgType type;
    std::string category;
    std::string file;
    std::string function;
    int line;
    QString text;
};

std::mutex heldLock;
std::vector<Held> held;
QtMessageHandler previous = nullptr;

bool displaySet() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        const std::lock_guard lock(heldLock);
        held.push_back(Held{type, context.category ? context.category : "", context.file ? context.file : "",
                            context.function ? context.function : "", context.line, text});
        return;
    }
    std::fputs(
        "Tavik Velmo needs a graphical display and could not open one.\n"
        "Start it in a desktop session (DISPLAY or WAYLAND_DISPLAY set), or without one under a virtual "
        "display:\n  xvfb-run tavik-velmo\n",
        stderr);
    // With a display named, Qt's warnings say which one failed; its own last words (advice to reinstall)
    // would only mislead.
    if (displaySet()) {
        const std::lock_guard lock(heldLock);
        for (const Held& message : held) std::fprintf(stderr, "%s\n", qPrintable(message.text));
    }
    // _Exit() need not flush stdio and runs no destructors or exit handlers, so the half-made
    // application is not torn down.
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

DisplayGuard::DisplayGuard() {
    previous = qInstallMessageHandler(handle);
}

DisplayGuard::~DisplayGuard() {
    qInstallMessageHandler(previous);
    std::vector<Held> messages;
    {
        // Swapped out under the lock but replayed after it, so the previous handler never runs
        // with the lock held.
        const std::lock_guard lock(heldLock);
        messages.swap(held);
    }
    for (const Held& message : messages) {
        const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                         message.category.c_str());
        previous(message.type, context, message.text);
    }
}

}  // namespace tavik::runner
