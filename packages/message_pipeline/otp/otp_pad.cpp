#include "message_pipeline/otp/otp_pad.h"

#include <QString>
#include <QUrl>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/otp/otp_constants.h"

namespace tavik {

namespace bj = boost::json;

struct OtpPad::Data {
    std::string id;
    std::string server;
    std::int64_t rows = 0;
    std::array<std::string, 2> users;
    // The file's object in its key order, with "material" kept as null: the material lives only below.
    bj::object document;
    SecureBytes material;
};

namespace {

// Pad text and parsed documents hold the pad in the clear: every buffer the JSON library frees for them is
// wiped first.
class WipingResource final : public bj::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t) override { return ::operator new(bytes); }
    void do_deallocate(void* p, std::size_t bytes, std::size_t) override {
        secureWipe(p, bytes);
        ::operator delete(p);
    }
    bool do_is_equal(const bj::memory_resource& other) const noexcept override { return this == &other; }
};

bj::storage_ptr wipingStorage() {
    static WipingResource resource;
    return bj::storage_ptr(&resource);
}

// Builds the document as the library's own parser does, except for the top-level "material" string: while its
// parts are views into the input (so whenever it holds no escapes) it is only located, and the document gets
// "" in its place. A pad's material then exists once in the input and once decoded, never a third time.
class PadHandler {
public:
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    PadHandler(std::string_view input, bj::storage_ptr temporary) : st(std::move(temporary)), input_(input) {}

    bj::value_stack st;
    // The material's text when it was found as one view into the input; the document holds "" for it then.
    std::optional<std::string_view> material;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return open(); }
    bool on_object_end(std::size_t n, bj::error_code&) {
        --depth_;
        st.push_object(n);
        return true;
    }
    bool on_array_begin(bj::error_code&) { return open(); }
    bool on_array_end(std::size_t n, bj::error_code&) {
        --depth_;
        st.push_array(n);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        if (depth_ == 1) key_.append(s.data(), s.size());
        st.push_chars(s);
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        if (depth_ == 1) {
            key_.append(s.data(), s.size());
            materialNext_ = key_ == "material";
            if (materialNext_) material.reset();  // of duplicate keys, the last counts
            key_.clear();
        }
        st.push_key(s);
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        if (materialNext_ && follows(s)) return true;
        st.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        if (materialNext_ && follows(s)) {
            material = std::string_view(begin_ ? begin_ : input_.data(), length_);
            st.push_string("");
        } else {
            st.push_string(s);
        }
        valueDone();
        return true;
    }
    bool on_number_part(bj::string_view, bj::error_code&) { return true; }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        st.push_int64(i);
        return valueDone();
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        st.push_uint64(u);
        return valueDone();
    }
    bool on_double(double d, bj::string_view, bj::error_code&) {
        st.push_double(d);
        return valueDone();
    }
    bool on_bool(bool b, bj::error_code&) {
        st.push_bool(b);
        return valueDone();
    }
    bool on_null(bj::error_code&) {
        st.push_null();
        return valueDone();
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    bool open() {
        ++depth_;
        return valueDone();
    }
    bool valueDone() {
        materialNext_ = false;
        viewLost_ = false;
        begin_ = nullptr;
        length_ = 0;
        return true;
    }
    // True while the material's parts, `s` included, are one run of the input; once one is not, the text read
    // so far goes to the stack and the string is read the ordinary way.
    bool follows(bj::string_view s) {
        if (viewLost_) return false;
        const std::less_equal<const char*> le;
        const bool inInput =
            le(input_.data(), s.data()) && le(s.data() + s.size(), input_.data() + input_.size());
        if (s.empty() || (inInput && (begin_ == nullptr || s.data() == begin_ + length_))) {
            if (begin_ == nullptr && !s.empty()) begin_ = s.data();
            length_ += s.size();
            return true;
        }
        viewLost_ = true;
        if (length_ > 0) st.push_chars(bj::string_view(begin_, length_));
        return false;
    }

    std::string_view input_;
    int depth_ = 0;
    std::string key_;
    bool materialNext_ = false;  // the value being read is the top-level "material"
    bool viewLost_ = false;
    const char* begin_ = nullptr;
    std::size_t length_ = 0;
};

struct ParsedPad {
    bj::value document;
    std::optional<std::string_view> material;
};

ParsedPad parseJson(std::string_view text) {
    bj::basic_parser<PadHandler> parser(bj::parse_options(), text, wipingStorage());
    parser.handler().st.reset(wipingStorage());
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = bj::error::extra_data;
    if (ec) throw FormatError("Invalid JSON: " + ec.message());
    return {parser.handler().st.release(), parser.handler().material};
}

// Characters are UTF-16 code units, like every string limit of the pipeline; a code unit takes at most three
// bytes of UTF-8, so only texts just above the limit in bytes need counting.
bool tooLarge(std::string_view text) {
    if (text.size() <= otp::kMaxPadFileChars) return false;
    if (text.size() > 3 * otp::kMaxPadFileChars) return true;
    return utf8::utf16Length(text) > otp::kMaxPadFileChars;
}

std::string_view view(const bj::string& s) {
    return {s.data(), s.size()};
}

// "https", a host, no user information, and nothing the origin would drop (path, query, fragment, port 443).
bool isOrigin(const std::string& text, const QUrl& url) {
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');  // IPv6 literal
    QString origin = QLatin1String("https://") + host;
    const int port = url.port();
    if (port != -1 && port != 443) origin += QLatin1Char(':') + QString::number(port);
    return origin.toStdString() == text;
}

bool isRowCount(const bj::value* v) {
    if (v == nullptr || !json::isInteger(*v)) return false;
    const std::int64_t n = json::asInt(*v, "rows");
    return n >= 1 && n <= otp::kMaxRows;
}

// The material is decoded in slices straight into the pad's buffer, so that no second full-size copy of it
// appears. The core decoder checks each slice; only the last may end in padding.
constexpr std::size_t kSliceChars = 64 * 1024;
static_assert(kSliceChars % 4 == 0);

std::optional<std::size_t> decodedSize(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    return text.size() / 4 * 3 - padding;
}

// False when the text is not strict base64. With `out` null the text is only checked.
bool decodeSlices(std::string_view text, std::uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += kSliceChars) {
        const std::string_view slice = text.substr(pos, kSliceChars);
        const bool last = pos + slice.size() == text.size();
        std::optional<Bytes> part = base64::tryDecode(slice);
        if (!part) return false;
        const bool whole = last || part->size() == slice.size() / 4 * 3;
        if (whole && out != nullptr) std::memcpy(out + written, part->data(), part->size());
        written += part->size();
        secureWipe(part->data(), part->size());
        if (!whole) return false;
    }
    return true;
}

SecureBytes decodeMaterial(const bj::object& object, std::optional<std::string_view> located,
                           std::int64_t rows) {
    const bj::value* value = object.if_contains("material");
    if (value == nullptr || !value->is_string()) throw TypeError("Expected string for material");
    const std::string_view text = located ? *located : view(value->get_string());
    const std::size_t expected = static_cast<std::size_t>(rows) * otp::kBytesPerRowPair;
    const std::optional<std::size_t> size = decodedSize(text);
    if (!size || *size != expected) {
        // A malformed text reports as such, whatever its length.
        if (!size || !decodeSlices(text, nullptr)) throw FormatError("Invalid base64");
        throw FormatError("Invalid pad size");
    }
    SecureBytes material(expected);
    if (!decodeSlices(text, material.data())) throw FormatError("Invalid base64");
    return material;
}

}  // namespace

OtpPad OtpPad::parse(std::string_view text) {
    if (tooLarge(text)) throw FormatError("Pad too large");

    const ParsedPad parsed = parseJson(text);
    if (!parsed.document.is_object()) throw TypeError("Expected JSON object");
    const bj::object& object = parsed.document.get_object();

    std::vector<std::string> users;
    for (const auto& user : json::requireArray(object, "users"))
        users.push_back(json::asString(user, "users"));
    const std::string server = json::requireString(object, "server");
    const QUrl url(QString::fromStdString(server), QUrl::StrictMode);
    if (!url.isValid()) throw FormatError("Invalid URL");
    const std::string padId = json::requireString(object, "pad_id");

    const bj::value* format = object.if_contains("format");
    const bj::value* rows = object.if_contains("rows");
    const bj::value* rowBytes = object.if_contains("row_bytes");
    const bool valid = object.size() == 7 && format != nullptr && format->is_string() &&
                       view(format->get_string()) == otp::kPadFormat && ids::isId(padId) &&
                       isRowCount(rows) && rowBytes != nullptr && json::isInteger(*rowBytes) &&
                       json::asInt(*rowBytes, "row_bytes") == static_cast<std::int64_t>(otp::kRowBytes) &&
                       users.size() == 2 && users[0] < users[1] && ids::isSimpleName(users[0]) &&
                       ids::isSimpleName(users[1]) && isOrigin(server, url);
    if (!valid) throw FormatError("Invalid pad");

    auto data = std::make_shared<Data>();
    data->id = padId;
    data->server = server;
    data->rows = json::asInt(*rows, "rows");
    data->users = {users[0], users[1]};
    data->material = decodeMaterial(object, parsed.material, data->rows);
    for (const auto& entry : object) {
        data->document.emplace(entry.key(), entry.key() == "material" ? bj::value(nullptr) : entry.value());
    }
    return OtpPad(std::move(data));
}

const std::string& OtpPad::id() const {
    return data_->id;
}
std::int64_t OtpPad::rows() const {
    return data_->rows;
}
std::vector<std::string> OtpPad::users() const {
    return {data_->users[0], data_->users[1]};
}
const std::string& OtpPad::server() const {
    return data_->server;
}
std::string OtpPad::fingerprint() const {
    return hex::encode(crypto::sha256(data_->material.view()));
}

ByteView OtpPad::row(std::int64_t direction, std::int64_t row) const {
    if ((direction != 0 && direction != 1) || row < 1 || row > data_->rows) throw StateError("Invalid row");
    const auto index = static_cast<std::size_t>(direction * data_->rows + row - 1);
    return data_->material.view().subspan(index * otp::kRowBytes, otp::kRowBytes);
}

int OtpPad::direction(const MessageContext& context) const {
    const auto& users = data_->users;
    const int direction = context.senderId == users[0] ? 0 : context.senderId == users[1] ? 1 : -1;
    if (direction < 0 || context.recipientId != users[1 - direction] || !ids::isId(context.chatId)) {
        throw StateError("Pad participants mismatch");
    }
    return direction;
}

SecureBytes OtpPad::compactDocument() const {
    // The document is written with an empty material, and the material's base64 (which needs no escaping)
    // goes straight into the one zeroising buffer between its quotes, in slices.
    bj::object frame = data_->document;
    frame["material"] = "";
    const std::string text = json::compact(frame);
    // The only match: the other keys are fixed and their checked values hold no quotes.
    constexpr std::string_view kEmptyMaterial = R"("material":"")";
    const std::size_t found = text.find(kEmptyMaterial);
    if (found == std::string::npos) throw StateError("Pad document without material");
    const std::size_t at = found + kEmptyMaterial.size() - 1;  // the closing quote

    const ByteView material = data_->material.view();
    SecureBytes out(text.size() + base64::encodedLength(material.size()));
    std::uint8_t* cursor = std::copy_n(text.begin(), at, out.data());
    constexpr std::size_t kSliceBytes = kSliceChars / 4 * 3;
    for (std::size_t pos = 0; pos < material.size(); pos += kSliceBytes) {
        std::string part =
            base64::encode(material.subspan(pos, std::min(kSliceBytes, material.size() - pos)));
        cursor = std::copy(part.begin(), part.end(), cursor);
        secureWipe(part.data(), part.size());
    }
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), cursor);
    return out;
}

}  // namespace tavik
