// libFuzzer target over the transparency pass, CTransparency, over any body cut anywhere into the
// blocks it is handed: what goes onto the wire holds no bare CR or LF and no line "." but the one that
// ends the data, is the same however the body was cut, and gives the receiver back the body's lines.
#include <string>
#include <vector>

#include "mail/transparency.h"
#include "tests/mail/fuzz/fuzz_input.h"

namespace {

std::string Wire(const std::vector<std::string_view>& blocks) {
    CTransparency rule;
    rule.Reset();
    std::string wire;
    for (const std::string_view block : blocks) {
        Require(rule.Apply(block, [&wire](std::string_view piece) {
            wire += piece;
            return true;
        }));
    }
    return wire + std::string(rule.EndOfData());
}

// The body with every line break (CR LF, a bare CR, a bare LF) as CR LF, and one after its last line.
std::string CanonicalLines(const std::string& body) {
    std::string lines;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' || body[i] == '\n') {
            lines += "\r\n";
            i += body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n';
        } else {
            lines += body[i];
        }
    }
    if (!lines.empty() && (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0)) {
        lines += "\r\n";
    }
    return lines;
}

// RFC 5321 section 4.5.2 from the receiver's side: the data ends at the first line ".", and a line that
// begins with "." loses it. Every line of the wire must end with CR LF.
std::string AsReceived(const std::string& wire) {
    std::string body;
    for (size_t start = 0;;) {
        const size_t end = wire.find("\r\n", start);
        Require(end != std::string::npos);
        const std::string line = wire.substr(start, end - start);
        Require(line.find_first_of("\r\n") == std::string::npos);  // no bare CR or LF
        if (line == ".") {
            Require(end + 2 == wire.size());  // the line "." is the end, and only the end
            return body;
        }
        body += (line[0] == '.' ? line.substr(1) : line) + "\r\n";
        start = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> blocks = CutIntoBlocks(data, size);
    std::string body;
    for (const std::string_view block : blocks) {
        body += block;
    }
    const std::string wire = Wire(blocks);
    Require(wire == Wire({body}));
    Require(AsReceived(wire) == CanonicalLines(body));
    return 0;
}
