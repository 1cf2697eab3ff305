/*
 * Sends an answer body at the pace the client takes it, holding back once the socket has a
 * window's worth of unsent bytes. The header goes out first, then a writer owned by the socket
 * fills the window and looks again on each timer tick. When the last piece is handed over or the
 * client is gone, it tells the connection's guard and deletes itself.
 */
#include "devserver/answer_writer.h"

#include <QSslSocket>

#include <algorithm>

#include "devserver/connection_guard.h"

namespace tavik::devserver {
namespace {

constexpr std::chrono::milliseconds kLook{10};

qint64 unsent(QTcpSocket* socket) {
    qint64 bytes = socket->bytesToWrite();
    // On TLS, encrypted bytes wait in a second buffer; without them the window would look emptier
    // than it is.
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) bytes += tls->encryptedBytesToWrite();
    return bytes;
}

AnswerWriter* writerOf(QTcpSocket* socket) {
    for (QObject* child : socket->children()) {
        if (auto* writer = dynamic_cast<AnswerWriter*>(child)) return writer;
    }
    return nullptr;
}

}  // namespace

void AnswerWriter::start(QTcpSocket* socket, QHttpServerResponder&& responder, int status,
                         std::shared_ptr<const AnswerBody> body, qint64 window) {
    if (ConnectionGuard* guard = ConnectionGuard::of(socket)) guard->awaitAnswer();
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader("Content-Type", "application/json");
    responder.writeHeader("Content-Length", QByteArray::number(body->size()));
    auto* writer = new AnswerWriter(socket, std::move(responder), std::move(body), window);
    writer->fill();
}

qint64 AnswerWriter::heldBy(QTcpSocket* socket) {
    qint64 held = unsent(socket);
    // The rest of the current piece is in memory but not yet in the socket's buffers.
    if (const AnswerWriter* writer = writerOf(socket)) held += writer->piece_.size() - writer->written_;
    return held;
}

AnswerWriter::AnswerWriter(QTcpSocket* socket, QHttpServerResponder&& responder,
                           std::shared_ptr<const AnswerBody> body, qint64 window)
    : QObject(socket), socket_(socket), responder_(std::move(responder)), body_(std::move(body)), window_(window) {
    timer_.setInterval(kLook);
    connect(&timer_, &QTimer::timeout, this, &AnswerWriter::fill);
}

void AnswerWriter::fill() {
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        finish();  // the client went: the guard's clean-up of the connection waits for the answer's end
        return;
    }
    while (true) {
        // An empty piece meets this test right after loading and is passed over without a write.
        if (written_ == piece_.size()) {
            if (nextPiece_ == body_->pieceCount()) {
                finish();
                return;
            }
            piece_ = body_->piece(nextPiece_++);
            written_ = 0;
            continue;
        }
        // With a window of 100, 70 unsent and 50 left in the piece, 30 bytes are written now and
        // 20 wait for a later tick.
        const qint64 room = window_ - unsent(socket_);
        if (room <= 0) break;
        const qsizetype n = static_cast<qsizetype>(std::min<qint64>(room, piece_.size() - written_));
        responder_.writeBody(piece_.constData() + written_, n);
        written_ += n;
    }
    if (!timer_.isActive()) timer_.start();
}

void AnswerWriter::finish() {
    timer_.stop();
    // Cleared together with written_, so that heldBy() counts nothing for this writer until its
    // deferred deletion.
    piece_.clear();
    written_ = 0;
    if (ConnectionGuard* guard = ConnectionGuard::of(socket_)) guard->answered();
    // Deferred because fill(), often called by the writer's own timer, is still on the stack.
    deleteLater();
}

}  // namespace tavik::devserver
