// tavik-devserver: the local HTTPS server as a program. Prints its origin on stdout once it listens, and
// runs until it is stopped.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>

#include <chrono>
#include <cstdio>
#include <exception>

#include "devserver/dev_server.h"
#include "message_pipeline/core/json.h"

// Turns the command line into a running server. The option values are checked first, and only then
// is a DevServer built, its State filled in and listening started, so a rejected value ends the
// program before a port is opened. Settings go into the state before listen(), so they hold from
// the first request on. Exit code 2 means an option value refused here, 1 an exception or a
// certificate that could not be written; otherwise the event loop's result is returned.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavik-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local HTTPS server speaking the messenger's REST interface, for tests and for trying the app."));
    parser.addHelpOption();
    // The default is text like a typed value, so the parsing below needs no separate case for an
    // option that was not given.
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption certOption(QStringLiteral("cert-out"),
                                        QStringLiteral("Write the server's certificate (PEM) to FILE."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption emailOption(QStringLiteral("email-registration"),
                                         QStringLiteral("Offer registration by e-mail address."));
    const QCommandLineOption phoneOption(QStringLiteral("phone-registration"),
                                         QStringLiteral("Offer registration by phone number."));
    const QCommandLineOption consentOption(
        QStringLiteral("safety-policy"),
        QStringLiteral("Ask every account for the safety consent to VERSION (off unless given)."),
        QStringLiteral("VERSION"));
    const QCommandLineOption verifyOption(
        QStringLiteral("verify-registrations"),
        QStringLiteral("Answer every registration with verification_required instead of signing in."));
    const QCommandLineOption lifetimeOption(QStringLiteral("token-lifetime"),
                                            QStringLiteral("Seconds until a new token expires."),
                                            QStringLiteral("SECONDS"));
    const QCommandLineOption headOption(QStringLiteral("head-timeout"),
                                        QStringLiteral("Milliseconds a client has for a request's head."),
                                        QStringLiteral("MS"), QStringLiteral("10000"));
    const QCommandLineOption idleOption(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Milliseconds without a byte from a client before its connection is closed."),
        QStringLiteral("MS"), QStringLiteral("30000"));
    const QCommandLineOption iceOption(
        QStringLiteral("ice-servers"),
        QStringLiteral("The ICE servers offered to calls, as a JSON list (empty unless given)."),
        QStringLiteral("JSON"), QStringLiteral("[]"));
    const QCommandLineOption prepareOption(
        QStringLiteral("prepare-outgoing"),
        QStringLiteral("Offer to prepare outgoing texts: \"upper\" offers them in capitals, \"not_required\" "
                       "sends them unchanged, \"unavailable\" never has a result (off unless given)."),
        QStringLiteral("STYLE"));
    const QCommandLineOption groupBotsOption(
        QStringLiteral("group-bots"),
        QStringLiteral("Let communities grant webhook bots access (group_bots_enabled; off unless given)."));
    const QCommandLineOption answerDelayOption(
        QStringLiteral("answer-delay"),
        QStringLiteral("Hold every answer this many milliseconds, as a slow server would (0, the default: at once)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({portOption, certOption, emailOption, phoneOption, consentOption, verifyOption,
                       lifetimeOption, headOption, idleOption, iceOption, prepareOption, groupBotsOption});
    parser.addOption(answerDelayOption);
    // Ends the program itself for --help, an unknown option or a missing value, so the code below
    // deals only with the contents of known options.
    parser.process(app);

    bool portOk = false;
    // toUShort() reports failure for anything outside 0 to 65535: 70000 is refused, while 0 passes
    // as the request for a free port.
    const auto port = parser.value(portOption).toUShort(&portOk);
    if (!portOk) {
        std::fprintf(stderr, "tavik-devserver: invalid port\n");
        return 2;
    }
    tavik::devserver::DevServer::Limits limits;
    // Each conversion overwrites its flag, so the two need one each; with a shared flag a good
    // idle time-out would hide a bad head time-out.
    bool headOk = false;
    bool idleOk = false;
    const int headMs = parser.value(headOption).toInt(&headOk);
    const int idleMs = parser.value(idleOption).toInt(&idleOk);
    if (!headOk || !idleOk || headMs <= 0 || idleMs <= 0) {
        std::fprintf(stderr, "tavik-devserver: invalid time-out\n");
        return 2;
    }
    limits.connection.headTimeout = std::chrono::milliseconds(headMs);
    limits.connection.idleTimeout = std::chrono::milliseconds(idleMs);

    bool answerDelayOk = false;
    const int answerDelayMs = parser.value(answerDelayOption).toInt(&answerDelayOk);
    // Unlike the time-outs above, zero is accepted here, as it is the default and means no delay.
    if (!answerDelayOk || answerDelayMs < 0) {
        std::fprintf(stderr, "tavik-devserver: invalid answer delay\n");
        return 2;
    }

    // Zero stands for "not given". A given lifetime must be positive, so the later test for > 0 is
    // enough to leave the state's own default alone.
    long long lifetime = 0;
    if (parser.isSet(lifetimeOption)) {
        bool lifetimeOk = false;
        lifetime = parser.value(lifetimeOption).toLongLong(&lifetimeOk);
        if (!lifetimeOk || lifetime <= 0) {
            std::fprintf(stderr, "tavik-devserver: invalid token lifetime\n");
            return 2;
        }
    }
    // value() is also empty when the option is absent, so isSet() has to tell that normal case
    // from an empty version such as "--safety-policy=".
    if (parser.isSet(consentOption) && parser.value(consentOption).isEmpty()) {
        std::fprintf(stderr, "tavik-devserver: the safety policy needs a version\n");
        return 2;
    }

    const QString prepareStyle = parser.value(prepareOption);
    if (parser.isSet(prepareOption) && prepareStyle != QStringLiteral("upper") &&
        prepareStyle != QStringLiteral("not_required") && prepareStyle != QStringLiteral("unavailable")) {
        std::fprintf(stderr, "tavik-devserver: --prepare-outgoing is upper, not_required or unavailable\n");
        return 2;
    }

    boost::json::array iceServers;
    // as_array() throws for JSON of another kind, so an object such as {} ends in this handler
    // too.
    try {
        iceServers = tavik::json::parse(parser.value(iceOption).toStdString()).as_array();
    } catch (const std::exception&) {
        std::fprintf(stderr, "tavik-devserver: --ice-servers needs a JSON list\n");
        return 2;
    }

    try {
        // Declared after app and inside the try block, so the server is destroyed before the
        // application object. It lives until exec() returns, and an exception from building it or
        // from listen() becomes a message and exit code 1.
        tavik::devserver::DevServer server(limits);
        // Has to be a reference: settings written to a copy would not reach the server.
        auto& state = server.state();
        state.accountOptions.email = parser.isSet(emailOption);
        state.accountOptions.phone = parser.isSet(phoneOption);
        state.verifyRegistrations = parser.isSet(verifyOption);
        state.groupBots = parser.isSet(groupBotsOption);
        if (parser.isSet(consentOption)) {
            state.safetyPolicy.enabled = true;
            state.safetyPolicy.version = parser.value(consentOption).toStdString();
        }
        if (lifetime > 0) state.tokenLifetimeSeconds = lifetime;
        // Wraps the list in an object with one entry; the default "[]" gives {"iceServers": []}.
        state.iceConfiguration = {{"iceServers", std::move(iceServers)}};
        if (parser.isSet(prepareOption)) {
            state.outgoingPreparation.enabled = true;
            state.outgoingPreparation.style = prepareStyle.toStdString();
        }
        server.setAnswerDelay(std::chrono::milliseconds(answerDelayMs));
        const std::string origin = server.listen(port);

        // The certificate is in place before the origin is printed: whoever reads the origin may connect.
        if (parser.isSet(certOption)) {
            // QSaveFile writes to a temporary file and puts it in place at commit(), so a reader
            // of FILE does not meet half a certificate. A failed open, a short write or a failed
            // commit all end the program before the origin is printed.
            QSaveFile file(parser.value(certOption));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(server.certificatePem()) != server.certificatePem().size() || !file.commit()) {
                std::fprintf(stderr, "tavik-devserver: cannot write the certificate\n");
                return 1;
            }
        }
        std::printf("%s\n", origin.c_str());
        // Output to a pipe is buffered and exec() does not return while the server runs, so
        // without the flush a program waiting for the origin could wait for as long as the server
        // lives.
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavik-devserver: %s\n", e.what());
        return 1;
    }
}
