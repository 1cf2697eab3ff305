#pragma once

// What the benchmarks that drive the real program share: the local server in this process with its
// certificate, seeded directly; an Xvfb screen; one user's desktop session with the program's test build in
// it, driven through the test hook as a person would.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <boost/json/object.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "devserver/dev_server.h"
#include "e2e/hook_client.h"
#include "e2e/user_desktop.h"
#include "e2e/virtual_display.h"

namespace tavik::bench {

// Turns the event loop (the server answers meanwhile) until `done` or the time is up.
bool until(const std::function<bool()>& done, int timeoutMs);
void idle(int ms);

// A 32-character id: the prefix, then `i` in hexadecimal, zero-padded.
std::string id32(const char* prefix, int i);

// Stores a direct cloud chat between `creator` and `peer`, as creating it would have.
void storeCloudChat(devserver::State& state, const std::string& chatId, const std::string& creator,
                    const std::string& peer, const std::string& title);

// Stores a cloud text message from `sender` in the server's history, as a send would have.
void storeCloudText(devserver::State& state, const std::string& sender, const std::string& recipient,
                    const std::string& chatId, const std::string& clientMessageId, const std::string& text,
                    const std::string& contentType = "text/plain; charset=utf-8");

class ProgramBench {
public:
    // The server listens and its certificate is written for the program.
    ProgramBench();
    ~ProgramBench();

    devserver::DevServer& server() { return server_; }
    const std::string& origin() const { return origin_; }
    // Registers these users, each with this password.
    void registerUsers(std::initializer_list<const char*> users, const char* password);

    // Starts the screen, the user's desktop session and the program in it (under `wrapper` when given);
    // false, with the reason printed, when any of them does not come up.
    bool start(const QString& user, const QString& program, const QStringList& wrapper);
    e2e::UserDesktop& desktop() { return *desktop_; }
    e2e::HookClient& hook() { return desktop_->hook(); }
    const QTemporaryDir& work() const { return work_; }

    bool visible(const char* name);
    // Saves the whole screen as a PNG; false when that failed.
    bool screenshot(const QString& path) const { return display_.screenshot(path); }
    // Signs in from the connect form and waits for the chat list; the preset bot question of a new account
    // file is declined. False, with the reason printed, when the list does not show.
    bool signIn(const QString& user, const QString& password);

private:
    QTemporaryDir work_;
    QTemporaryDir sockets_;
    devserver::DevServer server_;
    std::string origin_;
    QString certificate_;
    e2e::VirtualDisplay display_;
    std::unique_ptr<e2e::UserDesktop> desktop_;
};

}  // namespace tavik::bench
