/*
 * The handler writes the signal number as one byte into a socket pair, and the other end wakes the
 * event loop, where readSignal passes the number on.
 */
#include "termination_signals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace tavik::runner {
namespace {

int pipeEnds[2] = {-1, -1};

// Only what is allowed in a signal handler: write one byte to the pipe.
void onSignal(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(pipeEnds[0], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    // Handlers are installed last, since onSignal may write to pipeEnds[0] from that moment on.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // Without a notifier the socket pair was never made and no handler installed, so there is
    // nothing to undo.
    if (!notifier_) return;
    struct sigaction action {};
    // Default handling comes back before the ends are closed, so that later signals do not write
    // to a closed descriptor.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::readSignal() {
    unsigned char byte = 0;
    if (::read(pipeEnds[1], &byte, 1) == 1) emit terminationRequested(byte);
}

}  // namespace tavik::runner
