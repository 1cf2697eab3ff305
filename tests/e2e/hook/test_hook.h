#pragma once

// A local socket through which a test drives the program's widgets as a person would: it exists only in the
// test build of the program (tavik-velmo-e2e), never in tavik-velmo, since it lets any process of the user
// drive the app. The socket's path comes from TAVIK_TEST_HOOK; without it the hook does nothing.
//
// One request per line, a JSON array: the command and its arguments. One answer per line, a JSON object:
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
//
//     ["state", name]          {"visible", "enabled", "checked", "text"} of the widget with that object name
//     ["click", name]          a left click in its middle
//     ["clickButton", name, text] a click on the shown button inside it that reads the text (a menu's entry)
//     ["type", name, text]     focuses it (or the field inside it) and types the text key by key
//     ["press", name, keys]    one key press, in QKeySequence's words ("Return", "Shift+Return")
//     ["posts"]                the texts of the open conversation's laid-out posts, top to bottom
//     ["rows", name]           the titles of an item view's rows
//     ["clickRow", name, title] a click on the row with that title
//     ["place", x, y, w, h]    moves and resizes the main window
//     ["names"]                the object names of the shown widgets
//     ["stall", "start"|"stop"] watches the event loop with a 1 ms timer; "stop" answers the longest time
//                              (ms) it went without delivering one: what a person sees as the window frozen
//
// Clicks, typing and presses run on the next turn of the event loop, after the answer is sent: one that
// opens a nested event loop must not hold up the next request. The test waits for their effect.

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QPointer>

#include "support/stall_meter.h"

class QLocalSocket;
class QMainWindow;

namespace tavik::e2e {

class TestHook : public QObject {
    Q_OBJECT
public:
    explicit TestHook(QMainWindow* window);
    ~TestHook() override;

private:
    void accept();
    void read(QLocalSocket* socket);
    QJsonObject answer(const QJsonArray& request);

    QPointer<QMainWindow> window_;
    QLocalServer server_;
    test::StallMeter stalls_;
    bool watchingStalls_ = false;
};

}  // namespace tavik::e2e
