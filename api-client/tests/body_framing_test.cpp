#include "response_reader_detail.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"

namespace velmir::api_client {
namespace {

using test::to_string;

struct FramingCase {
    std::vector<HeaderLine> headers;
    ApiResult<BodyFraming> expected;
};

TEST(BodyFraming, DecidesFramingFromHeaders) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const auto malformed = ApiErrorKind::MalformedResponse;
    const FramingCase cases[] = {
        {{}, BodyFraming{FramingKind::ReadToEnd, 0}},
        {{{"Server", "x"}}, BodyFraming{FramingKind::ReadToEnd, 0}},
        {{{"Content-Length", "10"}}, BodyFraming{FramingKind::ContentLength, 10}},
        {{{"content-LENGTH", "0"}}, BodyFraming{FramingKind::ContentLength, 0}},
        {{{"Content-Length", "0065536"}}, BodyFraming{FramingKind::ContentLength, 65536}},
        {{{"Content-Length", "99999999999999999999999"}},
         BodyFraming{FramingKind::ContentLength, kMax}},
        {{{"Transfer-Encoding", "chunked"}}, BodyFraming{FramingKind::Chunked, 0}},
        {{{"transfer-encoding", "ChUnKeD"}}, BodyFraming{FramingKind::Chunked, 0}},
        {{{"Content-Length", ""}}, malformed},
        {{{"Content-Length", "+10"}}, malformed},
        {{{"Content-Length", "1 0"}}, malformed},
        {{{"Content-Length", "0x10"}}, malformed},
        {{{"Content-Length", "10"}, {"Content-Length", "10"}}, malformed},
        {{{"Transfer-Encoding", "gzip, chunked"}}, malformed},
        {{{"Transfer-Encoding", "identity"}}, malformed},
        {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, malformed},
        {{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, malformed},
    };
    for (const FramingCase& c : cases) {
        const auto got = body_framing(c.headers);
        ASSERT_EQ(got.ok(), c.expected.ok()) << c.headers.front().name << c.headers.size();
        if (got.ok()) {
            EXPECT_EQ(got.value(), c.expected.value());
        } else {
            EXPECT_EQ(got.error(), c.expected.error());
        }
    }
}

TEST(RetryAfter, TakesOnlyOneWellFormedDeltaSeconds) {
    struct Case {
        std::vector<HeaderLine> headers;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {{{"Retry-After", "120"}}, 120},
        {{{"retry-after", "0"}}, 0},
        {{{"Retry-After", "4294967295"}}, 4294967295u},
        {{{"Retry-After", "4294967296"}}, std::nullopt},
        {{{"Retry-After", "99999999999999999999999"}}, std::nullopt},
        {{{"Retry-After", "+120"}}, std::nullopt},
        {{{"Retry-After", ""}}, std::nullopt},
        {{{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, std::nullopt},
        {{{"Retry-After", "120"}, {"Retry-After", "120"}}, std::nullopt},
        {{{"Other", "120"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_retry_after(c.headers), c.expected)
            << (c.headers.empty() ? "" : c.headers.front().value);
    }
}

ApiResult<ChunkedBody> decode(std::string_view raw) {
    return decode_chunked_body(as_bytes(raw));
}

TEST(ChunkedBody, DecodesCompleteBodies) {
    struct Case {
        std::string raw;
        std::string body;
    };
    const Case cases[] = {
        {"5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", "hello"},
        {"0\r\n\r\n", ""},
        {"3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "abc0123456789"},
        {"a\r\n0123456789\r\n0\r\n\r\ntrailing bytes ignored", "0123456789"},
        {"0003\r\nabc\r\n0;last\r\n\r\n", "abc"},
    };
    for (const Case& c : cases) {
        const auto got = decode(c.raw);
        ASSERT_TRUE(got.ok()) << c.raw << got.error();
        ASSERT_TRUE(got.value().complete) << c.raw;
        EXPECT_EQ(to_string(got.value().body), c.body);
    }
}

// A chunked body as a gateway might send it: chunks of random sizes (hex in either case, with
// leading zeros or an extension), the last chunk, trailer lines; sometimes one byte spoiled.
std::string random_chunked_body(std::mt19937& random) {
    const auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::string raw;
    const std::size_t chunks = below(6);
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t size = 1 + below(below(2) == 0 ? 4 : 300);
        char line[32];
        std::snprintf(line, sizeof line, below(2) == 0 ? "%zx" : "%04zX", size);
        raw += line;
        if (below(4) == 0) raw += ";name=value";
        raw += "\r\n" + std::string(size, static_cast<char>('a' + below(26))) + "\r\n";
    }
    raw += below(3) == 0 ? "0;end\r\n" : "0\r\n";
    for (std::size_t i = below(3); i > 0; --i) raw += "Trailer-" + std::to_string(i) + ": x\r\n";
    raw += "\r\n";
    if (below(3) == 0) raw[below(raw.size())] = "\r\nZ;0 "[below(5)];
    return raw;
}

// Fed in random pieces, the resuming decoder answers at every step what a decode of the same
// bytes from the start answers.
TEST(ChunkedBody, ResumingGivesWhatADecodeFromTheStartGives) {
    std::mt19937 random(20261214);
    std::size_t complete = 0;
    std::size_t refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string raw = random_chunked_body(random);
        ChunkedBodyDecoder decoder;
        std::size_t received = 0;
        while (received < raw.size()) {
            const std::size_t most = std::min<std::size_t>(raw.size() - received, 40);
            received += std::uniform_int_distribution<std::size_t>(1, most)(random);
            const auto resumed =
                decoder.decode(as_bytes(std::string_view(raw).substr(0, received)));
            const auto fresh = decode(std::string_view(raw).substr(0, received));
            ASSERT_EQ(resumed.ok(), fresh.ok()) << raw << " at " << received;
            if (!fresh.ok()) {
                ASSERT_EQ(resumed.error(), fresh.error()) << raw << " at " << received;
                ++refused;
                break;
            }
            ASSERT_EQ(resumed.value().complete, fresh.value().complete)
                << raw << " at " << received;
            ASSERT_EQ(resumed.value().body, fresh.value().body) << raw << " at " << received;
            if (fresh.value().complete) {
                ++complete;
                break;
            }
        }
    }
    // Both kinds of ending were exercised, not only one.
    EXPECT_GT(complete, 1000u);
    EXPECT_GT(refused, 100u);
}

TEST(ChunkedBody, EveryProperPrefixOfAValidBodyIsIncomplete) {
    const std::string raw = "5;ext=1\r\nhello\r\n2\r\n!!\r\n0\r\nT: 1\r\n\r\n";
    for (std::size_t n = 0; n < raw.size(); ++n) {
        const auto got = decode(raw.substr(0, n));
        ASSERT_TRUE(got.ok()) << n;
        EXPECT_FALSE(got.value().complete) << n;
    }
}

TEST(ChunkedBody, RefusesMalformedAndOversizedChunks) {
    struct Case {
        std::string raw;
        ApiErrorKind kind;
    };
    const std::string big_chunk = "10000\r\n" + std::string(65536, 'x') + "\r\n";
    const Case cases[] = {
        {"5\r\nhelloXX0\r\n\r\n", ApiErrorKind::MalformedResponse},  // no CRLF after data
        {"\r\n", ApiErrorKind::MalformedResponse},                   // empty size line
        {";ext\r\n", ApiErrorKind::MalformedResponse},               // only an extension
        {" 5\r\nhello\r\n", ApiErrorKind::MalformedResponse},        // space
        {"5 \r\nhello\r\n", ApiErrorKind::MalformedResponse},        // space
        {"-5\r\n", ApiErrorKind::MalformedResponse},                 // sign
        {"0x5\r\n", ApiErrorKind::MalformedResponse},                // prefix
        {"g\r\n", ApiErrorKind::MalformedResponse},                  // not hex
        {"5;\xff\r\nhello\r\n", ApiErrorKind::MalformedResponse},    // not UTF-8
        {"10001\r\n", ApiErrorKind::ResponseTooLarge},               // one chunk over
        {"00000000000000000000000010001\r\n", ApiErrorKind::ResponseTooLarge},
        {"ffffffffffffffffffffffff\r\n", ApiErrorKind::ResponseTooLarge},
        {big_chunk + "1\r\n", ApiErrorKind::ResponseTooLarge},  // total over
    };
    for (const Case& c : cases) {
        const auto got = decode(c.raw);
        ASSERT_FALSE(got.ok()) << c.raw.substr(0, 40);
        EXPECT_EQ(got.error().kind, c.kind) << c.raw.substr(0, 40);
    }
    const auto exactly_max = decode(big_chunk + "0\r\n\r\n");
    ASSERT_TRUE(exactly_max.ok());
    EXPECT_EQ(exactly_max.value().body.size(), 65536u);
}

}  // namespace
}  // namespace velmir::api_client
