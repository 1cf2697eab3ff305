#pragma once

// Misbehaviour on request, for the client's failure paths: answers that HTTP libraries would not produce on
// their own (a head that never comes, a body whose pieces arrive seconds apart, bodies of an exact size)
// are written straight to the connection.

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <vector>

#include "devserver/router.h"

class QTcpSocket;

namespace tavik::devserver {

struct Fault {
    struct Piece {
        std::chrono::milliseconds delay{0};  // after the head or the previous piece
        QByteArray bytes;
    };

    // False: the request is read but the answer's head never comes.
    bool answers = true;
    int status = 200;
    // Sent besides Content-Length and "Connection: close".
    HeaderList headers;
    std::vector<Piece> body;

    // An answer with this status and body, sent at once.
    static Fault reply(int status, QByteArray body);
    // A redirect to `location` with a plain-text body.
    static Fault redirect(int status, QByteArray location);
    // No answer at all.
    static Fault silence();
    // An answer whose head comes at once and whose body comes piece by piece, each after its delay.
    static Fault trickle(std::vector<Piece> pieces, int status = 200);
    // A 200 answer whose body is a JSON object of exactly `bytes` bytes (at least 10).
    static Fault jsonOfSize(std::size_t bytes);
};

// Plays `fault` on a connection whose request has been read, then closes the connection. Stops by itself
// when the client goes away first.
void playFault(QTcpSocket* socket, const Fault& fault);

}  // namespace tavik::devserver
