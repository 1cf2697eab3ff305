#pragma once

// Turns SIGTERM, SIGINT and SIGHUP (logout, `kill`, Ctrl+C) into an event on the Qt event loop, so that the
// program ends through its ordinary quit instead of dying mid-write.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tavik::runner {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // One instance per process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signal);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavik::runner
