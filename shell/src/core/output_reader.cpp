/*
 * Turns a stream of raw bytes into checked text lines and hands them to a queue. The reader copies
 * bytes from a fixed buffer into `line` until a newline or the end of the stream, checks the whole
 * line as UTF-8, strips its ending and moves it to the sender. `start` and `filled` outlive a
 * single line, so bytes read beyond one newline begin the next line without another read.
 */
#include "output_reader.h"

#include <array>
#include <cstdint>
#include <string>

namespace tessarine {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;  // allowed range of the second byte
        // Leads 0x80 to 0xC1 match no branch and are refused: continuation bytes cannot start a
        // character, and 0xC0 and 0xC1 could only start overlong forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;  // overlong
            } else if (lead == 0xED) {
                high = 0x9F;  // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;  // overlong
            } else if (lead == 0xF4) {
                high = 0x8F;  // above U+10FFFF
            }
        } else {
            return false;
        }
        // Keeps the reads below inside the text. A sequence cut off at the end, such as E2 82,
        // leaves 2 bytes where 3 are needed and is refused.
        if (n - i < length) {
            return false;
        }
        auto second = static_cast<std::uint8_t>(text[i + 1]);
        if (second < low || second > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            auto continuation = static_cast<std::uint8_t>(text[i + k]);
            if (continuation < 0x80 || continuation > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

void run_output_reader(ByteSource& source, LineSender sender) {
    std::array<char, kOutputReadBufferSize> buffer{};
    std::size_t start = 0;
    std::size_t filled = 0;
    std::string line;
    bool at_end = false;

    while (true) {
        // Take bytes from the buffer up to and including the next "\n".
        bool complete = false;
        while (!complete) {
            if (start == filled) {
                if (at_end) {
                    break;
                }
                ByteSource::ReadResult result = source.read(buffer);
                if (result.status == ByteSource::Status::interrupted) {
                    continue;
                }
                if (result.status == ByteSource::Status::failed) {
                    return;  // the partial line is discarded; releasing the sender closes the queue
                }
                if (result.status == ByteSource::Status::end || result.size == 0) {
                    // Goes round once more instead of returning, so that a last line without a
                    // newline still reaches the check and the sender.
                    at_end = true;
                    continue;
                }
                start = 0;
                filled = result.size;
            }
            std::string_view available(buffer.data() + start, filled - start);
            std::size_t newline = available.find('\n');
            // With "ab\ncd" in the buffer, 3 bytes are taken and `start` moves to "c", where the
            // next line begins.
            std::size_t take = newline == std::string_view::npos ? available.size() : newline + 1;
            line.append(available.substr(0, take));
            start += take;
            complete = newline != std::string_view::npos;
        }
        if (!complete && line.empty()) {
            return;  // end of the stream
        }
        // Checked on the collected line and not on each read, because a read may end in the middle
        // of a character.
        if (!is_valid_utf8(line)) {
            return;
        }
        if (complete) {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
        }
        if (!sender.send(std::move(line))) {
            return;
        }
        // A moved-from string has an unspecified content, so it is emptied before the next line is
        // appended.
        line.clear();
    }
}

}  // namespace tessarine
