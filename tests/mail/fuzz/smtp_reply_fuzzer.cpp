// libFuzzer target over the reading of SMTP replies, the bytes any exchanger on the Internet may send:
// CSmtpReplyBuffer cutting them into whole replies however they arrive, and the code and text read of
// each. The replies must be the same whatever the segments, lose or add no byte, and each code must be
// one that every line of its reply carries.
#include <string>
#include <vector>

#include "mail/smtpreply.h"
#include "tests/mail/fuzz/fuzz_input.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// RFC 5321 section 4.2: three digits and a hyphen, more lines to come.
bool IsContinuationLine(std::string_view line) {
    return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == '-';
}

// The complete lines of text, each with its LF, and what follows the last LF in *partial.
std::vector<std::string_view> Lines(std::string_view text, std::string_view* partial = nullptr) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    if (partial) {
        *partial = text.substr(start);
    }
    return lines;
}

// What the session reads of one reply: a whole reply ends at its first line that is no continuation
// line; its code and its text.
void CheckReply(std::string_view reply) {
    std::string_view partial;
    const std::vector<std::string_view> lines = Lines(reply, &partial);
    Require(!lines.empty() && partial.empty());
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        Require(IsContinuationLine(lines[i]));
    }
    Require(!IsContinuationLine(lines.back()));
    const std::string_view code = ReplyCode(reply);
    if (!code.empty()) {
        Require(code.size() == 3 && IsDigit(code[0]) && IsDigit(code[1]) && IsDigit(code[2]));
        // Every line begins with the code; the last has a blank after it or ends there.
        for (const std::string_view line : lines) {
            Require(line.substr(0, 3) == code);
        }
        const char after = lines.back()[3];
        Require(after == ' ' || after == '\r' || after == '\n');
    }
    // The text is the reply without the line break that ends it: its LF and a CR before that.
    const size_t crBefore = reply.size() >= 2 && reply[reply.size() - 2] == '\r' ? 1 : 0;
    Require(ReplyText(reply) == reply.substr(0, reply.size() - 1 - crBefore));
}

// The replies that the pieces make when they arrive one after another; the bytes left over in *rest.
std::vector<std::string> Replies(const std::vector<std::string_view>& pieces, std::string* rest) {
    CSmtpReplyBuffer buffer;
    std::vector<std::string> replies;
    for (const std::string_view piece : pieces) {
        buffer.Append(piece.data(), static_cast<int>(piece.size()));
        for (int length = 0; (length = buffer.CompleteReplyLength()) > 0;) {
            Require(length <= buffer.GetLength());
            replies.push_back(buffer.Take(length).str());
            CheckReply(replies.back());
        }
    }
    *rest = buffer.Take(buffer.GetLength()).str();
    for (const std::string_view line : Lines(*rest)) {  // no whole reply is left unread
        Require(IsContinuationLine(line));
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> pieces = CutIntoBlocks(data, size);
    std::string whole;
    for (const std::string_view piece : pieces) {
        whole += piece;
    }
    std::string restOfPieces;
    std::string restOfWhole;
    const std::vector<std::string> replies = Replies(pieces, &restOfPieces);
    Require(replies == Replies({whole}, &restOfWhole) && restOfPieces == restOfWhole);
    std::string joined;
    for (const std::string& reply : replies) {
        joined += reply;
    }
    Require(joined + restOfPieces == whole);
    return 0;
}
