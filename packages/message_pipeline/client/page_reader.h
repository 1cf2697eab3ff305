#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message_pipeline/core/json_scanner.h"

namespace tavik::reliable_client {

// Reads an answer that carries message records under "messages" (a sync or history page) as it arrives,
// keeping each record in the form it is kept in (refused_records.h) from the start: a record too large or
// too deeply nested to keep whole is never held whole, only its refused form. What is held stays bounded
// however much is read, so no single record, whatever its size or depth, makes a page unreadable.
//
// A record whose text is over kMaxRecordText is refused as too large without being read into memory; one
// below it is read and weighed by refusalOf. Members of a refused record other than those it keeps, and
// kept members too long to hold a value it keeps, are passed over.
class PageReader final : private json::Scanner::Listener {
public:
    // Text of a record that could still be kept whole stays below this: a body at the pipeline's limit and
    // the rest at its own, every character written as a six-byte escape.
    static constexpr std::size_t kMaxRecordText = 1 << 20;

    // `maxKept`: the most the answer may hold once read (the records kept whole and all around them);
    // beyond it the answer fails with AnswerTooLarge, so a page of fewer records may still fit.
    explicit PageReader(std::size_t maxKept);

    // FormatError for text that is not JSON, AnswerTooLarge past `maxKept`.
    void feed(std::string_view piece);
    // The answer, each message in its kept form. FormatError for incomplete text, TypeError unless it is an
    // object.
    boost::json::object finish();

private:
    enum class Sink { Outline, Member, Drop };

    void beginValue(std::size_t at, std::size_t depth) override;
    void endValue(std::size_t at, std::size_t depth) override;
    void beginKey(std::size_t at, std::size_t depth) override;
    void endKey(std::size_t at, std::size_t depth, const std::optional<std::string>& key) override;

    // Hands the piece's bytes up to `at` to the current sink, then sends what follows to `sink`.
    void switchTo(Sink sink, std::size_t at);
    void take(std::string_view bytes);
    void refuse(std::string_view reason);
    void dropMember();
    // Forgets the members before the one under way that have its key.
    void forgetEarlier();
    boost::json::value recordRead();
    void checkKept() const;

    std::size_t maxKept_;
    json::Scanner scanner_;
    std::string_view piece_;
    std::size_t from_ = 0;
    Sink sink_ = Sink::Outline;

    // The answer with each message replaced by its index in messages_.
    std::string outline_;
    std::vector<boost::json::value> messages_;
    std::size_t keptBytes_ = 0;
    bool messagesKey_ = false;  // the root member being read is "messages"
    bool inList_ = false;

    // The record being read: its members so far (key, text), their total size, and the member under way.
    bool inRecord_ = false;
    std::vector<std::pair<std::optional<std::string>, std::string>> members_;
    std::size_t membersBytes_ = 0;
    std::optional<std::string_view> refusal_;
    std::optional<std::string> memberKey_;
    std::string member_;
    bool taking_ = false;
    bool inKey_ = false;
    // Nesting too deep was met; the depth of the container being cut out of the record.
    bool deepSeen_ = false;
    std::optional<std::size_t> cutAt_;
};

}  // namespace tavik::reliable_client
