#pragma once

// The failure types of the whole system. Refusals that are not failures are results, not exceptions.

#include <stdexcept>
#include <string>

namespace tavik {

// Base of every error this system throws itself; what() is the message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A broken invariant of local or server data.
class StateError : public Error {
public:
    using Error::Error;
};

// An argument the callee refuses.
class ArgumentError : public Error {
public:
    using Error::Error;
};

// Unreadable data or rejected input (JSON, base64, hex, UTF-8, oversize answers).
class FormatError : public Error {
public:
    using Error::Error;
};

// An answer longer than the transport takes ("Response too large"): a smaller request may still fit.
class AnswerTooLarge : public FormatError {
public:
    AnswerTooLarge() : FormatError("Response too large") {}
};

// A value of the wrong JSON type where a reader needs a specific one.
class TypeError : public Error {
public:
    using Error::Error;
};

// The connection failed, broke off or the client was closed.
class ConnectionError : public Error {
public:
    using Error::Error;
};

// No answer head, or no body chunk, within the time limit.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// A non-2xx answer of the server. Text: "API <status>: <error>".
class ApiException : public Error {
public:
    ApiException(int status, std::string error)
        : Error("API " + std::to_string(status) + ": " + error), status_(status), error_(std::move(error)) {}

    int status() const { return status_; }
    const std::string& error() const { return error_; }

private:
    int status_;
    std::string error_;
};

// The message pipeline's single error. Text: "PipelineException(<stage>, <code>)".
class PipelineException : public Error {
public:
    PipelineException(std::string stage, std::string code)
        : Error("PipelineException(" + stage + ", " + code + ")"),
          stage_(std::move(stage)),
          code_(std::move(code)) {}

    const std::string& stage() const { return stage_; }
    const std::string& code() const { return code_; }

private:
    std::string stage_;
    std::string code_;
};

}  // namespace tavik
