// The stream a later start writes to the running program's socket, as it arrives: any program of the same
// user can connect and send any bytes, in pieces of any size. While the bytes are incomplete nothing is
// taken; once a message is complete or refused, more bytes change nothing; a complete message is taken
// exactly as long as its length says and re-encodes to those bytes when its body was valid UTF-8.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "single_instance.h"

namespace {

using namespace tavik::runner;
using Received = single_instance::Received;

bool same(const Received& a, const Received& b) {
    return a.state == b.state && a.arguments == b.arguments && a.used == b.used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte sets the size of the pieces, the second the body limit (small, so that refusals happen).
    const qsizetype piece = 1 + data[0] % 16;
    const qsizetype limit = 4 * qsizetype(data[1]);
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    Received settled;
    bool isSettled = false;
    for (qsizetype at = 0;; at = std::min(at + piece, stream.size())) {
        const QByteArrayView head = QByteArrayView(stream).first(at);
        const Received now = single_instance::received(head, limit);
        if (isSettled) {
            if (!same(now, settled)) __builtin_trap();
        } else if (now.state != Received::State::Incomplete) {
            settled = now;
            isSettled = true;
        } else if (at >= 4) {
            // Incomplete only while the announced body is still on its way.
            const quint32 length = qFromBigEndian<quint32>(head.data());
            if (length > quint32(limit) || at >= 4 + qsizetype(length)) __builtin_trap();
        }
        if (at == stream.size()) break;
    }
    if (isSettled && settled.state == Received::State::Complete) {
        if (settled.used < 4 || settled.used > stream.size() || settled.used - 4 > limit) __builtin_trap();
        const QByteArray body = stream.mid(4, settled.used - 4);
        const QByteArray again = single_instance::encode(settled.arguments);
        if (QString::fromUtf8(body).toUtf8() == body && again != stream.first(settled.used)) __builtin_trap();
    }

    // What a start sends, the input's lines as its arguments, is taken whole and unchanged.
    QStringList arguments;
    for (const QByteArray& line : stream.split('\n')) {
        if (!line.contains('\0')) arguments << QString::fromUtf8(line);
    }
    const QByteArray message = single_instance::encode(arguments);
    const Received sent = single_instance::received(message, SingleInstance::kMaxMessageBytes);
    const bool fits = message.size() - 4 <= SingleInstance::kMaxMessageBytes;
    if (fits && (sent.state != Received::State::Complete || sent.arguments != arguments ||
                 sent.used != message.size()))
        __builtin_trap();
    if (!fits && sent.state != Received::State::Refused) __builtin_trap();
    return 0;
}
