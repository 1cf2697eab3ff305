// The message a later start hands to the running program, on untrusted bytes (any program of the same user
// can connect): a body that decodes gives arguments that encode to the same body when it was valid UTF-8,
// and arguments split from the input travel through the message unchanged.
#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik::runner;
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto arguments = single_instance::decode(body)) {
        const QByteArray message = single_instance::encode(*arguments);
        if (message.size() < 4) __builtin_trap();
        const bool utf8 = QString::fromUtf8(body).toUtf8() == body;
        if (utf8 && message.mid(4) != body) __builtin_trap();
    }

    // The input's lines as the arguments of a start (a NUL cannot be part of one).
    QStringList arguments;
    for (const QByteArray& line : body.split('\n')) {
        if (!line.contains('\0')) arguments << QString::fromUtf8(line);
    }
    const QByteArray message = single_instance::encode(arguments);
    const auto decoded = single_instance::decode(message.mid(4));
    if (!decoded || *decoded != arguments) __builtin_trap();
    return 0;
}
