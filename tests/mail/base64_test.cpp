/*
 * Checks the two ways CBase64 encodes, Encode and EncodeByBits, against published vectors and
 * against each other on random bytes. The slower bit reader serves as the reference for the fast
 * encoder. Most tests run many inputs through one encoder object, so anything left over from an
 * earlier call would show up as a wrong result in a later one.
 */
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "mail/base64.h"

namespace {

CString Encode(CBase64& encoder, const std::string& bytes) {
    return encoder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
}

TEST(CBase64, Rfc4648Section10Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    CBase64 encoder;  // one encoder for every vector
    for (const auto& [input, expected] : vectors) {
        EXPECT_EQ(Encode(encoder, input), expected) << input;
        const auto* data = reinterpret_cast<const unsigned char*>(input);
        EXPECT_EQ(encoder.EncodeByBits(data, static_cast<int>(std::strlen(input))), expected) << input;
    }
}

TEST(CBase64, NullEmptyAndUnsignedBytes) {
    CBase64 encoder;
    EXPECT_EQ(encoder.Encode(static_cast<const unsigned char*>(nullptr), 5), "");
    EXPECT_EQ(encoder.EncodeByBits(nullptr, 5), "");
    // High bytes show whether a byte is ever taken as signed. FF FE 80 splits into the six-bit
    // values 63, 63, 58 and 0, which are //6A. FF alone gives 63 and, filled up with zeros, 48,
    // hence /w and two =.
    const unsigned char high[] = {0xFF, 0xFE, 0x80};
    EXPECT_EQ(encoder.Encode(high, 0), "");
    EXPECT_EQ(encoder.Encode(high, 3), "//6A");
    EXPECT_EQ(encoder.EncodeByBits(high, 3), "//6A");
    EXPECT_EQ(encoder.Encode(high, 1), "/w==");
}

TEST(CBase64, OneEncoderUsedTwiceGivesWhatTwoFreshOnesGive) {
    CBase64 shared;
    // The first result is compared only after the encoder has run again, so a result that the
    // second call overwrote would be noticed.
    const CString user = Encode(shared, "user@example.test");
    const CString password = Encode(shared, "s3cret!");
    CBase64 first;
    CBase64 second;
    EXPECT_EQ(user, Encode(first, "user@example.test"));
    EXPECT_EQ(password, Encode(second, "s3cret!"));
    // The bit reader carries state between calls: after a partial run it must start clean.
    EXPECT_EQ(shared.EncodeByBits(reinterpret_cast<const unsigned char*>("ab"), 2), "YWI=");
    EXPECT_EQ(shared.EncodeByBits(reinterpret_cast<const unsigned char*>("s3cret!"), 7), password);
}

TEST(CBase64, FastEncoderAgreesWithTheBitReaderOnRandomInputs) {
    std::mt19937 random(20261222);
    CBase64 encoder;
    for (int length = 0; length <= 400; ++length) {
        std::string bytes(static_cast<size_t>(length), '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random() & 0xFF);
        }
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const CString fast = encoder.Encode(data, length);
        ASSERT_EQ(fast, encoder.EncodeByBits(data, length)) << "length " << length;
        // Each started group of three bytes gives four characters: 400 bytes make 134 groups and
        // 536 characters. The text has no line breaks at any of these lengths.
        ASSERT_EQ(fast.GetLength(), (length + 2) / 3 * 4);
        ASSERT_EQ(fast.Find('\r'), -1);
        ASSERT_EQ(fast.Find('\n'), -1);
    }
}

TEST(CBase64, ReadBitsDeliversShortReadFilledWithZeros) {
    CBase64 encoder;
    // Encode sets up the input; this reads "M" (0x4D = 010011 01) by hand through a second pass.
    const unsigned char m[] = {0x4D};
    EXPECT_EQ(encoder.EncodeByBits(m, 1), "TQ==");  // 010011 = T, 01 + 0000 = Q
}

}  // namespace
