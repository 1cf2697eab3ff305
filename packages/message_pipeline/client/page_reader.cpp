#include "message_pipeline/client/page_reader.h"

#include <algorithm>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::reliable_client {
namespace {

namespace bj = boost::json;
using namespace std::string_view_literals;

// A kept member's text beyond this holds no value a refused record keeps (kMaxKeptText bytes, six bytes a
// character at most), and is left out.
constexpr std::size_t kMaxKeptMember = 64 * 1024;
static_assert(kMaxKeptMember > 6 * kMaxKeptText + 256);
// The scanner's own nesting limit: one byte per level, so a hostile answer of nothing but '[' stays cheap.
constexpr std::size_t kMaxScanDepth = 1 << 20;
// Levels around a record: the answer object and its "messages" array.
constexpr std::size_t kListDepth = 1;
constexpr std::size_t kRecordDepth = 2;

bool opensContainer(char c) {
    return c == '{' || c == '[';
}

// What stands in for a value nested too deeply, as JSON text and as read. A peer who writes it himself only
// has his own record refused.
constexpr std::string_view kCutMarkText = R"("\u0000cut: nested too deeply\u0000")";
constexpr std::string_view kCutMark = "\0cut: nested too deeply\0"sv;

bool holdsCutMark(const bj::value& root) {
    std::vector<const bj::value*> pending{&root};
    while (!pending.empty()) {
        const bj::value& value = *pending.back();
        pending.pop_back();
        if (const bj::string* text = value.if_string(); text != nullptr && std::string_view(*text) == kCutMark) {
            return true;
        }
        if (const bj::array* array = value.if_array()) {
            for (const auto& item : *array) pending.push_back(&item);
        } else if (const bj::object* object = value.if_object()) {
            for (const auto& member : *object) pending.push_back(&member.value());
        }
    }
    return false;
}

std::string joined(const std::vector<std::pair<std::optional<std::string>, std::string>>& members) {
    std::string text = "{";
    for (const auto& [key, member] : members) {
        if (text.size() > 1) text += ',';
        text += member;
    }
    text += '}';
    return text;
}

}  // namespace

PageReader::PageReader(std::size_t maxKept) : maxKept_(maxKept), scanner_(*this, kMaxScanDepth) {}

void PageReader::feed(std::string_view piece) {
    piece_ = piece;
    from_ = 0;
    scanner_.feed(piece);
    switchTo(sink_, piece.size());
    piece_ = {};
    from_ = 0;
}

bj::object PageReader::finish() {
    scanner_.finish();
    bj::object answer = json::parseObject(outline_);
    outline_.clear();
    if (bj::value* list = answer.if_contains("messages"); list != nullptr && list->is_array()) {
        for (bj::value& item : list->get_array()) {
            item = std::move(messages_.at(static_cast<std::size_t>(json::asInt(item, "message"))));
        }
    }
    return answer;
}

void PageReader::switchTo(Sink sink, std::size_t at) {
    take(piece_.substr(from_, at - from_));
    from_ = at;
    sink_ = sink;
}

void PageReader::take(std::string_view bytes) {
    if (bytes.empty()) return;
    switch (sink_) {
        case Sink::Outline:
            outline_ += bytes;
            checkKept();
            break;
        case Sink::Member:
            if (!taking_) break;
            member_ += bytes;
            if (!refusal_ && membersBytes_ + member_.size() > kMaxRecordText) refuse(kTooLarge);
            if (refusal_ && taking_ && member_.size() > kMaxKeptMember) dropMember();
            break;
        case Sink::Drop:
            break;
    }
}

void PageReader::checkKept() const {
    if (outline_.size() + keptBytes_ > maxKept_) throw AnswerTooLarge();
}

void PageReader::beginValue(std::size_t at, std::size_t depth) {
    const char first = piece_[at];
    if (depth == kListDepth) {
        inList_ = messagesKey_ && first == '[';
        return;
    }
    if (depth == kRecordDepth && inList_) {
        // The element leaves the outline: its index stands in for it.
        switchTo(Sink::Drop, at);
        outline_ += std::to_string(messages_.size());
        checkKept();
        messages_.emplace_back(nullptr);
        // An element that is no object is no record: it reads as null, which the page's reader refuses.
        inRecord_ = first == '{';
        members_.clear();
        membersBytes_ = 0;
        refusal_.reset();
        deepSeen_ = false;
        return;
    }
    // A container in a record, one level below the record itself per level around it.
    if (!inRecord_ || cutAt_ || !opensContainer(first) || depth - kRecordDepth + 1 <= kMaxRecordDepth) return;
    deepSeen_ = true;
    if (refusal_) {
        refuse(kUnreadable);
        if (taking_) dropMember();
        return;
    }
    // Cut out, its place marked: whether it counts is known at the record's end, since a later member under
    // the same key would replace it.
    switchTo(Sink::Drop, at);
    if (taking_) member_ += kCutMarkText;
    cutAt_ = depth;
}

void PageReader::endValue(std::size_t at, std::size_t depth) {
    if (cutAt_ == depth) {
        cutAt_.reset();
        switchTo(taking_ ? Sink::Member : Sink::Drop, at);
        return;
    }
    if (depth == kListDepth) {
        inList_ = false;
        return;
    }
    if (depth == kRecordDepth && inList_) {
        switchTo(Sink::Outline, at);
        if (inRecord_) messages_.back() = recordRead();
        inRecord_ = false;
        members_.clear();
        return;
    }
    if (inRecord_ && depth == kRecordDepth + 1) {
        switchTo(Sink::Drop, at);
        if (taking_) {
            membersBytes_ += member_.size();
            members_.emplace_back(std::move(memberKey_), std::move(member_));
        }
        taking_ = false;
        member_.clear();
    }
}

void PageReader::beginKey(std::size_t at, std::size_t depth) {
    if (!inRecord_ || depth != kRecordDepth + 1) return;
    member_.clear();
    memberKey_.reset();
    taking_ = true;
    inKey_ = true;
    switchTo(Sink::Member, at);
}

void PageReader::endKey(std::size_t at, std::size_t depth, const std::optional<std::string>& key) {
    if (depth == kListDepth) messagesKey_ = key == "messages";
    if (!inRecord_ || depth != kRecordDepth + 1) return;
    switchTo(sink_, at);
    memberKey_ = key;
    inKey_ = false;
    if (!refusal_) return;
    // The last of repeated keys counts, as for a reader of the whole record, even when it is left out; so
    // the members kept stay few however often the record repeats them.
    forgetEarlier();
    if (!(key && keptWhenRefused(*key))) dropMember();
}

void PageReader::refuse(std::string_view reason) {
    // A record too deep to read is refused as such, whatever else it is.
    if (refusal_ && !(*refusal_ == kTooLarge && reason == kUnreadable)) return;
    const bool first = !refusal_;
    refusal_ = reason;
    if (!first) return;
    // Walked from the last: an earlier member under a key repeated later does not count.
    std::vector<std::pair<std::optional<std::string>, std::string>> kept;
    for (auto member = members_.rbegin(); member != members_.rend(); ++member) {
        const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == member->first; });
        if (repeated || !member->first || !keptWhenRefused(*member->first)) continue;
        kept.push_back(std::move(*member));
    }
    std::erase_if(kept, [](const auto& member) { return member.second.size() > kMaxKeptMember; });
    std::reverse(kept.begin(), kept.end());
    members_ = std::move(kept);
    membersBytes_ = 0;
    for (const auto& member : members_) membersBytes_ += member.second.size();
    // A member whose key is still being read is weighed once the key is known.
    if (taking_ && !inKey_) {
        forgetEarlier();
        if (!(memberKey_ && keptWhenRefused(*memberKey_))) dropMember();
    }
}

void PageReader::forgetEarlier() {
    if (!memberKey_) return;
    std::erase_if(members_, [this](const auto& member) { return member.first == memberKey_; });
}

void PageReader::dropMember() {
    // Left out, it is still the last under its key.
    forgetEarlier();
    taking_ = false;
    member_.clear();
    member_.shrink_to_fit();
    sink_ = Sink::Drop;
}

bj::value PageReader::recordRead() {
    if (!refusal_) {
        const std::string text = joined(members_);
        bj::value record;
        try {
            record = json::parse(text);
        } catch (const FormatError&) {
            // The grammar holds, so it is a value no reader takes (a number out of range): kept without it.
            refuse(kUnreadable);
        }
        if (!refusal_ && deepSeen_ && holdsCutMark(record)) return refusedRecord(record.get_object(), kUnreadable);
        if (!refusal_) {
            if (auto refused = refusedForm(record)) return std::move(*refused);
            keptBytes_ += text.size();
            checkKept();
            return record;
        }
    }
    // Only a number out of range among the kept members fails here, and with it the page: without its id
    // and sequence the record has no place.
    bj::value kept = json::parse(joined(members_));
    return refusedRecord(kept.get_object(), deepSeen_ ? kUnreadable : *refusal_);
}

}  // namespace tavik::reliable_client
