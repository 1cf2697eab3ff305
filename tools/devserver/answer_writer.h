#pragma once

// Writes one answer made in pieces (AnswerBody) on its connection as the client takes it: a piece only when
// what the connection holds unsent has fallen below the window, so a client that reads slowly, or not at
// all, makes the server hold the window and the piece on its way rather than the whole answer (a history
// page of megabytes held in the socket's and TLS layer's buffers, per slow client). Until the last byte is
// written the connection's next requests stay unread, so that answers keep the order of their requests.

#include <QByteArray>
#include <QHttpServerResponder>
#include <QObject>
#include <QTimer>

#include <memory>

#include "devserver/answer_body.h"

class QTcpSocket;

namespace tavik::devserver {

class AnswerWriter final : public QObject {
public:
    // Writes the status line and head at once and the body as it goes; lives as a child of `socket`.
    static void start(QTcpSocket* socket, QHttpServerResponder&& responder, int status,
                      std::shared_ptr<const AnswerBody> body, qint64 window);
    // What `socket` holds of its answers: written and not yet sent, and the rest of the piece on its way.
    static qint64 heldBy(QTcpSocket* socket);

private:
    AnswerWriter(QTcpSocket* socket, QHttpServerResponder&& responder, std::shared_ptr<const AnswerBody> body,
                 qint64 window);
    void fill();
    void finish();

    QTcpSocket* socket_;
    QHttpServerResponder responder_;
    std::shared_ptr<const AnswerBody> body_;
    qint64 window_;
    std::size_t nextPiece_ = 0;
    QByteArray piece_;
    qsizetype written_ = 0;
    // The socket's signals are held back while its next requests wait, its write progress with them: the
    // writer looks at its own pace instead.
    QTimer timer_;
};

}  // namespace tavik::devserver
