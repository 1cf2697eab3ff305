#pragma once

// One person's desktop session on the shared display: a home, a runtime folder and a session bus of their
// own, with a keyring daemon on it (its login keyring unlocked with a password, as a desktop login does), so
// that the program's saved session and drafts key outlive the program. The program runs with a test hook
// socket in the runtime folder, starts in the home folder and writes its output to a log in the user's
// folder.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

#include "hook_client.h"

namespace tavik::e2e {

struct ProgramSettings {
    QString program;      // the test build of the program
    QString display;      // DISPLAY
    QString server;       // TAVIK_SERVER
    QString certificate;  // TAVIK_TEST_CA
    // A command the program runs under (a profiler with its options); empty: none.
    QStringList wrapper = {};
};

class UserDesktop {
public:
    // The home and the logs go in `folder`; the runtime folder and the bus's socket in `socketFolder`, which
    // must have a short path (a socket's path has room for 107 bytes).
    UserDesktop(QString user, QString folder, const QString& socketFolder, ProgramSettings settings);
    ~UserDesktop();

    // The bus and the keyring; false (with the reason in error()) when either does not come up.
    bool startSession();
    // The person's sound devices: the PulseAudio server at this address, for programs started from now on.
    void useSoundServer(const QString& address);
    // Starts the program and connects to its hook; false when the hook does not answer in time.
    bool startProgram();
    // Asks the program to end as the system does (SIGTERM); its exit code, or -1 when it crashed or had to
    // be killed.
    int terminateProgram(int timeoutMs);
    // Kills the program at once (SIGKILL), as a crash or an out-of-memory kill ends it: nothing of its own
    // runs on the way out.
    void killProgram();

    const QString& user() const { return user_; }
    // The process id of the program (of its wrapper when there is one), or 0 while none runs.
    qint64 programPid() const { return program_.processId(); }
    // The home folder, where the program also starts (its file dialogs open there).
    QString home() const;
    // The running program's hook; one that answers nothing while no program runs.
    HookClient& hook() { return *hook_; }
    const QString& error() const { return error_; }
    // The end of the program's output.
    QString log() const;

private:
    bool startBus();
    bool startKeyring();
    bool secretsServiceUp() const;

    QString user_;
    QString folder_;
    QString busFolder_;
    ProgramSettings settings_;
    QProcessEnvironment environment_;
    QString busAddress_;
    QProcess bus_;
    QProcess keyring_;
    QProcess program_;
    int starts_ = 0;
    std::unique_ptr<HookClient> hook_;
    QString error_;
};

}  // namespace tavik::e2e
