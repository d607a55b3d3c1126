/*
 * Converts between UTF-8 and UTF-16 by way of single code points. to_wide decodes and checks each
 * byte sequence itself and hands the result to append_utf16; from_wide joins surrogate pairs and
 * hands the result to append_utf8. Neither direction reports failure: malformed bytes turn into
 * replacement characters, and decoding carries on after them.
 */
#include "wide_text.h"

#include <cstdint>

namespace tessarine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// A code point past U+FFFF is split into two units of ten bits each: U+1F600 less 0x10000 is
// 0xF600, which gives 0xD83D and 0xDE00.
void append_utf16(std::wstring& out, char32_t code_point) {
    if (code_point < 0x10000) {
        out.push_back(static_cast<wchar_t>(code_point));
        return;
    }
    code_point -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800U + (code_point >> 10U)));
    out.push_back(static_cast<wchar_t>(0xDC00U + (code_point & 0x3FFU)));
}

// Surrogates are not rejected here, which from_wide relies on: 0xD800 takes the three-byte branch
// and becomes ED A0 80.
void append_utf8(std::string& out, char32_t code_point) {
    auto byte = [&out](char32_t value) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(value)));
    };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        byte(0xC0U | (code_point >> 6U));
        byte(0x80U | (code_point & 0x3FU));
    } else if (code_point < 0x10000) {
        byte(0xE0U | (code_point >> 12U));
        byte(0x80U | ((code_point >> 6U) & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    } else {
        byte(0xF0U | (code_point >> 18U));
        byte(0x80U | ((code_point >> 12U) & 0x3FU));
        byte(0x80U | ((code_point >> 6U) & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    }
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must be in (which rules out overlong
        // forms and anything above U+10FFFF). Surrogates are let through one at a time: the generalised
        // form from_wide writes for a lone one.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. With length 0 the value is never used.
        char32_t code_point = lead & (0x7FU >> length);
        std::size_t taken = 1;
        while (length != 0 && taken < length && i + taken < n) {
            const auto next = static_cast<unsigned char>(utf8[i + taken]);
            const bool fits = taken == 1 ? next >= low && next <= high : is_continuation(next);
            if (!fits) {
                break;
            }
            code_point = (code_point << 6U) | (next & 0x3FU);
            ++taken;
        }
        if (length == 0 || taken < length) {
            // The longest start of a sequence that could have been valid becomes one U+FFFD.
            out.push_back(static_cast<wchar_t>(kReplacement));
            // At least the lead byte is skipped, so the loop always advances. The byte that did
            // not fit is looked at again as a new lead: E2 82 41 gives one U+FFFD and then the
            // letter A.
            i += taken;
            continue;
        }
        append_utf16(out, code_point);
        i += length;
    }
    return out;
}

std::string from_wide(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i]));
        // A high surrogate in the last position has no partner to read, so it falls through and is
        // written alone.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
            const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10U) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit);  // lone surrogates included
    }
    return out;
}

}  // namespace tessarine
