#include "output_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "printable.h"

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testing::printable;

std::chrono::steady_clock::time_point generous_deadline() { return std::chrono::steady_clock::now() + 30s; }

// A stream that answers reads as scripted. A data step is handed out in pieces when it does not fit the
// reader's buffer, as a pipe would; once the script is used up, every read reports the end.
class ScriptedSource final : public ByteSource {
public:
    struct Step {
        Status status;
        std::string bytes;
    };

    explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}

    ReadResult read(std::span<char> buffer) override {
        ++reads_;
        if (next_ == steps_.size()) {
            reads_after_end_ += ended_ ? 1 : 0;
            ended_ = true;
            return {Status::end, 0};
        }
        const Step& step = steps_[next_];
        if (step.status != Status::data) {
            ++next_;
            return {step.status, 0};
        }
        std::size_t size = std::min(buffer.size(), step.bytes.size() - offset_);
        std::memcpy(buffer.data(), step.bytes.data() + offset_, size);
        offset_ += size;
        if (offset_ == step.bytes.size()) {
            ++next_;
            offset_ = 0;
        }
        return {Status::data, size};
    }

    [[nodiscard]] int reads() const { return reads_; }
    [[nodiscard]] int reads_after_end() const { return reads_after_end_; }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
    int reads_ = 0;
    int reads_after_end_ = 0;
    bool ended_ = false;
};

ScriptedSource::Step data(std::string bytes) { return {ByteSource::Status::data, std::move(bytes)}; }
ScriptedSource::Step interrupted() { return {ByteSource::Status::interrupted, {}}; }
ScriptedSource::Step failed() { return {ByteSource::Status::failed, {}}; }

// Runs the reader to its end on this thread and collects what it queued. The queue must be closed by
// then: the reader releases the sender whenever it stops.
std::vector<std::string> read_lines(ScriptedSource& source) {
    auto [sender, receiver] = make_line_queue();
    run_output_reader(source, std::move(sender));
    std::vector<std::string> lines;
    while (true) {
        LineReceiver::Received got = receiver.receive_until(generous_deadline());
        if (got.status != LineReceiver::Status::line) {
            EXPECT_EQ(got.status, LineReceiver::Status::closed);
            return lines;
        }
        lines.push_back(std::move(got.line));
    }
}

std::vector<std::string> printable_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        out.push_back(printable(line));
    }
    return out;
}

TEST(OutputReader, SplitsTheStreamIntoLines) {
    struct Case {
        const char* name;
        std::vector<ScriptedSource::Step> steps;
        std::vector<std::string> lines;
    };
    const std::string long_line(20000, 'L');
    const Case cases[] = {
        {"empty stream", {}, {}},
        {"lines in one read", {data("one\ntwo\r\nthree\n")}, {"one", "two", "three"}},
        {"final line without newline", {data("one\ntwo")}, {"one", "two"}},
        {"final line with only a carriage return", {data("one\r")}, {"one\r"}},
        {"empty lines", {data("\n\r\n\n")}, {"", "", ""}},
        {"one carriage return removed", {data("a\r\r\n")}, {"a\r"}},
        {"carriage return inside a line", {data("a\rb\n")}, {"a\rb"}},
        {"NUL bytes inside a line", {data(std::string("a\0b\0\n", 5))}, {std::string("a\0b\0", 4)}},
        {"line spread over reads", {data("par"), data("ti"), data("al\n")}, {"partial"}},
        {"CR LF split across reads", {data("a\r"), data("\nb\n")}, {"a", "b"}},
        {"character split across reads", {data("caf\xC3"), data("\xA9\n")}, {"caf\xC3\xA9"}},
        {"newline ends the first full buffer", {data(std::string(8191, 'x') + "\nnext\n")},
         {std::string(8191, 'x'), "next"}},
        {"newline starts the second buffer", {data(std::string(8192, 'y')), data("\nz\n")},
         {std::string(8192, 'y'), "z"}},
        {"line longer than the buffer", {data(long_line + "\r\n" + "after")}, {long_line, "after"}},
        {"interrupted reads repeated",
         {data("ab"), interrupted(), interrupted(), data("c\nd"), interrupted()},
         {"abc", "d"}},
        {"valid multibyte text", {data("\xE2\x82\xAC 5\n\xF0\x9F\x98\x80\n")}, {"\xE2\x82\xAC 5", "\xF0\x9F\x98\x80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.steps);
        EXPECT_EQ(printable_lines(read_lines(source)), printable_lines(c.lines));
        EXPECT_EQ(source.reads_after_end(), 0);
    }
}

TEST(OutputReader, StopsAtAReadErrorOrAnInvalidLine) {
    struct Case {
        const char* name;
        std::vector<ScriptedSource::Step> steps;
        std::vector<std::string> lines;
        int reads;  // nothing after the stop is read
    };
    const Case cases[] = {
        {"read error discards the partial line", {data("abc\npart"), failed(), data("more\n")}, {"abc"}, 2},
        {"read error first", {failed(), data("never\n")}, {}, 1},
        {"invalid line ends reading", {data("ok\n"), data("bad \xFF\n"), data("later\n")}, {"ok"}, 2},
        {"invalid line amid buffered lines", {data("ok\n\xC0\x80\nlater\n")}, {"ok"}, 1},
        {"surrogate", {data("\xED\xA0\x80\n"), data("later\n")}, {}, 1},
        {"invalid final line", {data("ok\nend\xE2\x82")}, {"ok"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.steps);
        EXPECT_EQ(printable_lines(read_lines(source)), printable_lines(c.lines));
        EXPECT_EQ(source.reads(), c.reads);
    }
}

TEST(OutputReader, StopsReadingWhenNobodyReceives) {
    ScriptedSource source({data("a\n"), data("b\n"), data("c\n")});
    auto [sender, receiver] = make_line_queue();
    { LineReceiver gone = std::move(receiver); }
    run_output_reader(source, std::move(sender));
    EXPECT_EQ(source.reads(), 1);
}

TEST(Utf8Validation, FollowsRfc3629) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII \x7F", true},
        {std::string("\0", 1), true},
        {"\xC2\x80", true},                  // U+0080
        {"\xC3\xA9", true},                  // é
        {"\xDF\xBF", true},                  // U+07FF
        {"\xE0\xA0\x80", true},              // U+0800
        {"\xE2\x82\xAC", true},              // €
        {"\xED\x9F\xBF", true},              // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", true},              // U+E000, just above them
        {"\xEF\xBF\xBF", true},              // U+FFFF
        {"\xF0\x90\x80\x80", true},          // U+10000
        {"\xF0\x9F\x98\x80", true},          // emoji
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xC0\x80", false},                 // overlong NUL
        {"\xC1\xBF", false},                 // overlong
        {"\xE0\x80\x80", false},             // overlong
        {"\xE0\x9F\xBF", false},             // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},         // overlong U+FFFF
        {"\xED\xA0\x80", false},             // U+D800
        {"\xED\xBF\xBF", false},             // U+DFFF
        {"\xF4\x90\x80\x80", false},         // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFE", false},
        {"\xFF", false},
        {"\x80", false},                     // lone continuation byte
        {"a\xBF", false},
        {"\xC3", false},                     // truncated
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xC3(", false},                    // continuation byte missing
        {"\xE2(\xA1", false},
        {"\xE2\x82(", false},
        {"\xF0\x9F(\x80", false},
        {"\xF0\x9F\x98(", false},
        {"ok \xC3\xA9 then \xFF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.text));
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

// The reader on its own thread, as in the program, with the queue carrying the lines across.
TEST(OutputReaderWithQueue, CarriesEveryLineToTheReceivingThread) {
    constexpr int kLines = 5000;
    std::string stream;
    for (int i = 0; i < kLines; ++i) {
        stream += "line " + std::to_string(i) + (i % 2 == 0 ? "\r\n" : "\n");
    }
    // Reads of an odd size, so that lines and "\r\n" pairs straddle them.
    std::vector<ScriptedSource::Step> steps;
    for (std::size_t at = 0; at < stream.size(); at += 997) {
        steps.push_back(data(stream.substr(at, 997)));
    }
    ScriptedSource source(std::move(steps));
    auto [sender, receiver] = make_line_queue();
    std::thread reader([&source, sender = std::move(sender)]() mutable { run_output_reader(source, std::move(sender)); });

    int received = 0;
    bool in_order = true;
    for (LineReceiver::Received got = receiver.receive_until(generous_deadline()); got.status == LineReceiver::Status::line;
         got = receiver.receive_until(generous_deadline())) {
        in_order = in_order && got.line == "line " + std::to_string(received);
        ++received;
    }
    reader.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, kLines);
}

// An endless output: the reader can only end because the receiver went away.
class EndlessSource final : public ByteSource {
public:
    ReadResult read(std::span<char> buffer) override {
        if (receiver_gone.load()) {
            // More than one read after the receiver has gone means the reader ignored a refused send;
            // the end keeps a faulty reader from running forever.
            if (++reads_after_receiver_gone > 1000) {
                return {Status::end, 0};
            }
        }
        constexpr std::string_view kLine = "tick\n";
        std::memcpy(buffer.data(), kLine.data(), kLine.size());
        return {Status::data, kLine.size()};
    }

    std::atomic<bool> receiver_gone{false};
    std::atomic<int> reads_after_receiver_gone{0};
};

TEST(OutputReaderWithQueue, ReaderEndsWhenTheReceiverGoesAway) {
    EndlessSource source;
    auto [sender, receiver] = make_line_queue();
    std::thread reader([&source, sender = std::move(sender)]() mutable { run_output_reader(source, std::move(sender)); });

    int received = 0;
    while (received < 50 && receiver.receive_until(generous_deadline()).status == LineReceiver::Status::line) {
        ++received;
    }
    { LineReceiver gone = std::move(receiver); }
    source.receiver_gone = true;
    reader.join();
    EXPECT_EQ(received, 50);
    // The read in progress when the receiver went may still come; its line is refused and the reader ends.
    EXPECT_LE(source.reads_after_receiver_gone.load(), 1);
}

}  // namespace
}  // namespace tessarine
