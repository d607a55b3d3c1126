/*
 * Converts between raw bytes and the text of URL queries. Parsing splits the query first, then
 * turns "+" into spaces, decodes the escapes and repairs the UTF-8, in that order, so that an
 * escaped "&", "=" or "+" stays data. Encoding works byte by byte and has no need to know about
 * characters.
 */
#include "form_urlencoded.h"

#include <cstdint>

#include "output_reader.h"

namespace tessarine {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Length of the valid UTF-8 sequence at the start of `text`; 0 when it is invalid, with `invalid_length`
// set to the length of the maximal subpart that one U+FFFD replaces.
std::size_t valid_sequence_length(std::string_view text, std::size_t& invalid_length) {
    // The text must not be empty. Valid leads run from C2 to F4: C0 and C1 could only start
    // overlong forms, and F5 upwards would exceed U+10FFFF.
    auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte has a narrower range after some leads: E0 and F0 exclude overlong forms,
        // ED excludes surrogates and F4 excludes values above U+10FFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        invalid_length = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < length && i < text.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
            break;
        }
    }
    if (i == length) {
        return length;
    }
    // At least 1, so to_utf8_lossy always moves on. For E2 82 41 the loop breaks at 41 with i = 2:
    // one U+FFFD replaces E2 82, and 41 is then read as "A".
    invalid_length = i;
    return 0;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives "A", while "%4" and "%zz" are copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string to_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size() + kReplacement.size());
    while (!bytes.empty()) {
        std::size_t invalid_length = 0;
        std::size_t length = valid_sequence_length(bytes, invalid_length);
        if (length > 0) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            text.append(kReplacement);
            bytes.remove_prefix(invalid_length);
        }
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    auto decode = [](std::string_view text) {
        // "+" is replaced before decoding, so "%2B" still comes out as a plus sign.
        std::string spaced(text);
        for (char& c : spaced) {
            if (c == '+') {
                c = ' ';
            }
        }
        return to_utf8_lossy(percent_decode(spaced));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // With no "&" left the query becomes empty, which ends the loop. "a=1&&b" gives the pairs
        // ("a", "1") and ("b", "").
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed; as an unsigned byte, 0xC3 shifts to 12 and indexes kHex within its
        // bounds, giving "%C3".
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          c == '*' || c == '-' || c == '.' || c == '_';
        if (unreserved) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace tessarine
