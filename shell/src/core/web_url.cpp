/*
 * Rebuilds an http or https URL in one normal form, or returns nothing. After trimming, the text
 * is cut into scheme, authority, fragment, query and path, in that order. The host is decoded,
 * checked and lowercased, and one that ends in a number must also parse as an IPv4 address. A
 * failure in a helper comes back as an empty optional and refuses the whole URL. The result is
 * assembled from the normalised parts, so different spellings of one address can be compared as
 * equal strings.
 */
#include "web_url.h"

#include <cstdint>
#include <vector>

#include "form_urlencoded.h"
#include "output_reader.h"

namespace tessarine {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_slash(char c) { return c == '/' || c == '\\'; }  // both separate the path of http(s) URLs

// Gives -1 for anything but a hex digit, which the number parser tests for before it uses the
// value.
int hex_value(char c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    c = to_lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// `lower` must already be in lowercase: only `text` is folded, so a capital in `lower` would never
// match.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_lower(text[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

// The percent-encode sets of the standard, beyond the C0 controls and the bytes above "~".
enum class EncodeSet { path, special_query, fragment };

bool must_encode(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7E) {
        return true;
    }
    switch (byte) {
        case ' ':
        case '"':
        case '<':
        case '>':
            return true;
        case '#':
            return set != EncodeSet::fragment;
        case '?':
        case '{':
        case '}':
            return set == EncodeSet::path;
        case '`':
            return set != EncodeSet::special_query;
        case '\'':
            return set == EncodeSet::special_query;
        // "%" ends up here and stays as it is, so an escape already present is not escaped twice:
        // "%41" does not become "%2541".
        default:
            return false;
    }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        // As an unsigned value, a byte from 0x80 up compares above 0x7E and both of its halves
        // index the hex table: C3 A9 becomes "%C3%A9".
        auto byte = static_cast<unsigned char>(c);
        if (must_encode(byte, set)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

// Empty parts are kept, so there is at least one part even for empty text, and "a." gives "a" and
// "". The callers rely on this when they use `back()` without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The standard's IPv4 number parser: decimal, octal after "0", hexadecimal after "0x". Values above
// 2^32 are reported as such (they fail the host either way).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    // A prefix with nothing after it reads as zero, since the loop below then has no digits to
    // refuse. A lone "0" is too short for either prefix and is read as decimal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = radix == 16 ? hex_value(c) : (is_ascii_digit(c) ? c - '0' : -1);
        if (digit < 0 || digit >= radix) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamped at every digit, so that a long run of digits cannot wrap round 64 bits and come
        // out as a small, acceptable number.
        if (value > 0xFFFFFFFFULL) {
            value = 0x100000000ULL;  // saturate: too large already
        }
    }
    return value;
}

// Looks at the last label alone, ignoring one trailing dot: "a.0x10" and "1.2.3.4." both end in a
// number.
bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // Not left to the parser, which refuses "09" as bad octal. Such a host must still count as
    // numeric, so that it is refused as an IPv4 address and not accepted as a name.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::string> parse_host(std::string_view text) {
    if (text.empty() || text.front() == '[') {
        return std::nullopt;  // empty, or IPv6
    }
    // Decoded before the checks, so that they judge the character an escape stands for: "%2F" is
    // refused as "/". A "%" still there after decoding is refused as well.
    std::string host = percent_decode(text);
    for (char& c : host) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            return std::nullopt;  // controls and space are forbidden; non-ASCII needs IDNA
        }
        switch (c) {
            case '#':
            case '%':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '@':
            case '[':
            case '\\':
            case ']':
            case '^':
            case '|':
                return std::nullopt;
            default:
                c = to_lower(c);
        }
    }
    // Runs on the lowercased host, so "XN--" is caught too, in any label and not just the first.
    for (std::string_view label : split(host, '.')) {
        if (label.starts_with("xn--")) {
            return std::nullopt;  // punycode needs the IDNA checks
        }
    }
    if (ends_in_a_number(host)) {
        return parse_ipv4(host);
    }
    return host;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

// Segments reach this test with their escapes intact, so the encoded spellings of a dot are
// compared as text.
bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

}  // namespace

std::optional<std::string> normalize_web_url(std::string_view input) {
    // Leading and trailing C0 controls and spaces go, and every tab and line break.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    std::string text;
    // Done before any splitting, because a tab or line break may stand inside any part: "ht\ntp:"
    // reads as "http:".
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            text += c;
        }
    }
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }

    // Scheme.
    std::size_t colon = text.find(':');
    // The order matters: a colon found beyond position 0 proves that there is a first character to
    // read.
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) {
        return std::nullopt;
    }
    std::string scheme;
    for (char c : std::string_view(text).substr(0, colon)) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
        scheme += to_lower(c);
    }
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    // `rest` and the views cut from it point into `text`, which must stay unchanged until the
    // result is built. Any number of slashes may follow the scheme, even none: "http:example.com"
    // and "http:\\example.com" name the same host.
    std::string_view rest = std::string_view(text).substr(colon + 1);
    while (!rest.empty() && is_slash(rest.front())) {
        rest.remove_prefix(1);
    }

    // Authority: host and port; credentials are refused.
    std::size_t authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    // Without a colon the whole authority is the host. For "[::1]:80" the cut at the first colon
    // leaves "[", which parse_host refuses.
    std::size_t port_colon = authority.find(':');
    std::optional<std::string> host = parse_host(authority.substr(0, port_colon));
    if (!host) {
        return std::nullopt;
    }
    std::string port;
    if (port_colon != std::string_view::npos) {
        std::string_view digits = authority.substr(port_colon + 1);
        std::uint32_t value = 0;
        for (char c : digits) {
            if (!is_ascii_digit(c)) {
                return std::nullopt;
            }
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Tested at every digit, so the value is at most 65535 before it is multiplied again
            // and cannot overflow 32 bits.
            if (value > 65535) {
                return std::nullopt;
            }
        }
        const std::uint32_t default_port = scheme == "http" ? 80 : 443;
        if (!digits.empty() && value != default_port) {
            port = ":" + std::to_string(value);
        }
    }

    // Path, query, fragment.
    std::size_t fragment_start = rest.find('#');
    std::optional<std::string_view> fragment;
    if (fragment_start != std::string_view::npos) {
        fragment = rest.substr(fragment_start + 1);
        rest = rest.substr(0, fragment_start);
    }
    std::size_t query_start = rest.find('?');
    std::optional<std::string_view> query;
    if (query_start != std::string_view::npos) {
        query = rest.substr(query_start + 1);
        rest = rest.substr(0, query_start);
    }
    if (!rest.empty()) {
        rest.remove_prefix(1);  // the slash that starts the path
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < rest.size() && !is_slash(rest[end])) {
            ++end;
        }
        const bool last = end == rest.size();
        std::string_view segment = rest.substr(start, end - start);
        if (is_double_dot(segment)) {
            // At the root there is nothing to remove, and a further ".." is ignored: "/../a"
            // becomes "/a".
            if (!segments.empty()) {
                segments.pop_back();
            }
            // A dot segment at the end leaves an empty segment behind, which keeps the closing
            // slash: "/a/b/.." becomes "/a/", while "/a/../b" becomes "/b".
            if (last) {
                segments.emplace_back();
            }
        } else if (is_single_dot(segment)) {
            if (last) {
                segments.emplace_back();
            }
        } else {
            std::string encoded;
            append_encoded(encoded, segment, EncodeSet::path);
            segments.push_back(std::move(encoded));
        }
        if (last) {
            break;
        }
        start = end + 1;
    }

    std::string href = scheme + "://" + *host + port;
    for (const std::string& segment : segments) {
        href += '/';
        href += segment;
    }
    if (query) {
        href += '?';
        append_encoded(href, *query, EncodeSet::special_query);
    }
    if (fragment) {
        href += '#';
        append_encoded(href, *fragment, EncodeSet::fragment);
    }
    return href;
}

}  // namespace tessarine
