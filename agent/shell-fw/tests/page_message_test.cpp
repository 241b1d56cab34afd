// Opening what a page posts: sealed calls under the run's key with the command bound to the seal,
// and every malformed or forged shape refused.
#include "page_message.hpp"

#include <gtest/gtest.h>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"

namespace velmir::shell_fw {
namespace {

constexpr std::string_view kKeyText = "3c9a7e21-5b4d-4f86-a0e2-7d1c9b3e5f60";

ByteView as_bytes(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

IsolationKey make_key(std::uint8_t seed) {
    std::array<std::uint8_t, kIsolationKeySize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
    return IsolationKey(bytes);
}

// A call's head and its sealed data as the bridge sends them: posted as text (the data in
// base64url) or as a request body (the data as it is).
enum class Wire : std::uint8_t { Post, Body };

// What the isolation frame seals for a call: the arguments under the key with the key text and
// command as additional data.
std::string sealed_message(const IsolationKey& key, const std::string& command,
                           const std::string& args, std::string_view aad_command = {},
                           Wire wire = Wire::Post) {
    std::string aad(kKeyText);
    aad.push_back('\0');
    aad += aad_command.empty() ? command : std::string(aad_command);
    auto sealed = aes_gcm_seal(key.bytes(), as_bytes(aad), as_bytes(args));
    EXPECT_TRUE(sealed);
    Bytes data = sealed->ciphertext;
    data.insert(data.end(), sealed->tag.begin(), sealed->tag.end());
    nlohmann::json message = {
        {"kind", "invoke"},
        {"cmd", command},
        {"callback", 1},
        {"error", 1},
        {"options", nullptr},
        {"payload",
         {{"nonce", crypto_base64url_encode(sealed->nonce)}, {"contentType", "application/json"}}},
    };
    if (wire == Wire::Body) return message.dump() + "\n" + std::string(data.begin(), data.end());
    return message.dump() + "\n" + crypto_base64url_encode(data);
}

Result<SealedCall, PageMessageError> read_body(std::string_view body, const IsolationKey& key,
                                               std::string_view key_text = kKeyText) {
    return read_call_body(as_bytes(body), key, key_text);
}

TEST(PageMessage, SealedCallOpensToItsCommandAndArguments) {
    const IsolationKey key = make_key(1);
    auto message = read_page_message(
        sealed_message(key, "encrypt_text", R"({"text":"hi","groupId":null})"), key, kKeyText);
    ASSERT_TRUE(message);
    const auto& call = std::get<SealedCall>(*message);
    EXPECT_EQ(call.command, "encrypt_text");
    EXPECT_EQ(call.args, (nlohmann::json{{"text", "hi"}, {"groupId", nullptr}}));
}

TEST(PageMessage, SealedCallSentAsABodyOpensAsThePostedOneDoes) {
    const IsolationKey key = make_key(1);
    // Sealed bytes of every value, the line feed among them, follow the head as they are.
    const std::string args = R"({"text":")" + std::string(300000, 't') + "\\n\\u0000\"}";
    auto call = read_body(sealed_message(key, "encrypt_text", args, {}, Wire::Body), key);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "encrypt_text");
    EXPECT_EQ(call->args, nlohmann::json::parse(args));

    EXPECT_EQ(read_body(sealed_message(make_key(2), "login", "{}", {}, Wire::Body), key).error(),
              PageMessageError::BadSeal);
    EXPECT_EQ(
        read_body(sealed_message(key, "reset_identity", "{}", "app_info", Wire::Body), key).error(),
        PageMessageError::BadSeal);
    EXPECT_EQ(read_body(sealed_message(key, "login", "{}", {}, Wire::Body), key, "another").error(),
              PageMessageError::BadSeal);
    std::string altered = sealed_message(key, "login", "{}", {}, Wire::Body);
    altered.back() = static_cast<char>(altered.back() ^ 1);
    EXPECT_EQ(read_body(altered, key).error(), PageMessageError::BadSeal);
    // Opened arguments that are not one object.
    EXPECT_EQ(read_body(sealed_message(key, "login", "[]", {}, Wire::Body), key).error(),
              PageMessageError::BadArguments);
}

TEST(PageMessage, MalformedCallBodiesAreRefused) {
    const IsolationKey key = make_key(1);
    // A head, a line feed, then data.
    const auto body = [](std::string_view head, std::string_view data) {
        return std::string(head) + "\n" + std::string(data);
    };
    const std::string head = R"({"kind":"invoke","cmd":"login","payload":{"nonce":")"
                             R"(AAAAAAAAAAAAAAAA","contentType":"application/json"}})";
    const std::string data(22, 'A');
    struct Case {
        std::string body;
        PageMessageError error;
    };
    const std::vector<Case> cases = {
        {"", PageMessageError::Malformed},
        {head, PageMessageError::Malformed},  // no line feed: no data
        {body("", data), PageMessageError::Malformed},
        {body("not json", data), PageMessageError::Malformed},
        {body("[]", data), PageMessageError::Malformed},
        {body(R"({"kind":"drop","message":"m","names":[]})", data), PageMessageError::Malformed},
        {body(R"({"kind":"collect","ticket":"00000000000000000000000000000000"})", ""),
         PageMessageError::Malformed},
        {body(R"({"cmd":"login"})", data), PageMessageError::Malformed},
        {body(R"({"kind":"invoke","cmd":"has space"})", data), PageMessageError::Malformed},
        {body("{\"kind\":\"invoke\",\"cmd\":\"login\xff\"}", data), PageMessageError::Malformed},
        // A head split by a line feed of its own is not the head.
        {body("{\"kind\":\"invoke\",\n\"cmd\":\"login\"}", data), PageMessageError::Malformed},
        {body(R"({"kind":"invoke","cmd":"login"})", data), PageMessageError::NotSealed},
        {body(R"({"kind":"invoke","cmd":"login","payload":{"nonce":"AAAA=",)"
              R"("contentType":"application/json"}})",
              data),
         PageMessageError::NotSealed},
        {body(R"({"kind":"invoke","cmd":"login","payload":{"nonce":"AAAAAAAAAAAAAAAA",)"
              R"("contentType":"text/plain"}})",
              data),
         PageMessageError::NotSealed},
        // A nonce of the wrong size, data shorter than its tag, none at all.
        {body(R"({"kind":"invoke","cmd":"login","payload":{"nonce":"AAAAAAAA",)"
              R"("contentType":"application/json"}})",
              data),
         PageMessageError::BadSeal},
        {body(head, std::string(15, 'A')), PageMessageError::BadSeal},
        {body(head, ""), PageMessageError::BadSeal},
        {body(head, std::string(kMaxPageMessage, 'A')), PageMessageError::Malformed},
    };
    for (const Case& c : cases) {
        auto call = read_body(c.body, key);
        ASSERT_FALSE(call) << c.body.substr(0, 200);
        EXPECT_EQ(call.error(), c.error) << c.body.substr(0, 200);
    }
}

// What a page may post before any seal is checked is read only within small bounds: a call's head
// of a few kilobytes, a shallow document of a few thousand values. Each case here was read whole
// before, the largest into gigabytes of memory.
TEST(PageMessage, ClearTextBeyondItsBoundsIsRefusedBeforeItIsRead) {
    const IsolationKey key = make_key(1);
    const std::string data = crypto_base64url_encode(Bytes(40, 7));
    const std::string call_head = R"({"kind":"invoke","cmd":"login","payload":{"nonce":")"
                                  R"(AAAAAAAAAAAAAAAA","contentType":"application/json"}})";
    // The head padded with blanks to `size` bytes.
    const auto padded = [&](std::size_t size) {
        return call_head + std::string(size - call_head.size(), ' ');
    };
    // A member nested `depth` deep in the head or a drop.
    const auto nested = [](std::string_view kind, std::size_t depth) {
        const std::string open = std::string(kind) == "invoke"
                                     ? R"({"kind":"invoke","cmd":"login","x":)"
                                     : R"({"kind":"drop","message":"m","names":[],"x":)";
        return open + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    std::string many = R"({"kind":"drop","message":"m","names":[],"x":[0)";
    for (std::size_t i = 0; i < kMaxDropNames + 16; ++i) many += ",0";
    many += "]}";
    std::string flood = "[0";
    while (flood.size() < kMaxPageMessage - 2) flood += ",0";
    flood += "]";

    struct Case {
        std::string text;
        bool as_body = false;  // also sent as a request body
    };
    const std::vector<Case> cases = {
        {padded(kMaxCallHead + 1) + "\n" + data, true},
        {nested("invoke", kClearPostLimits.depth + 1) + "\n" + data, true},
        {nested("drop", kClearPostLimits.depth + 1)},
        {many},
        // Sixteen megabytes of brackets, or of values, with a line feed and without.
        {std::string(kMaxPageMessage - 2, '[') + "\nA", true},
        {std::string(kMaxPageMessage, '[')},
        {std::string(kMaxPageMessage / 2, '[') + std::string(kMaxPageMessage / 2, ']')},
        {flood},
        {flood.substr(0, kMaxPageMessage - 8) + "]\nAAAA", true},
    };
    for (const Case& c : cases) {
        const std::string shown = c.text.substr(0, 80);
        const auto message = read_page_message(c.text, key, kKeyText);
        ASSERT_FALSE(message) << shown;
        EXPECT_EQ(message.error(), PageMessageError::Malformed) << shown;
        if (!c.as_body) continue;
        const auto body = read_body(c.text, key);
        ASSERT_FALSE(body) << shown;
        EXPECT_EQ(body.error(), PageMessageError::Malformed) << shown;
    }

    // Up to the bounds, the same texts are read on to the seal, and a drop is taken.
    EXPECT_EQ(read_page_message(padded(kMaxCallHead) + "\n" + data, key, kKeyText).error(),
              PageMessageError::BadSeal);
    EXPECT_EQ(read_body(padded(kMaxCallHead) + "\n" + data, key).error(),
              PageMessageError::BadSeal);
    EXPECT_EQ(
        read_page_message(nested("invoke", kClearPostLimits.depth) + "\n" + data, key, kKeyText)
            .error(),
        PageMessageError::NotSealed);
    EXPECT_TRUE(read_page_message(nested("drop", kClearPostLimits.depth), key, kKeyText));
    std::string names = R"({"kind":"drop","message":"m","names":[)";
    for (std::size_t i = 0; i < kMaxDropNames; ++i) names += i == 0 ? "\"n\"" : ",\"n\"";
    names += "]}";
    const auto dropped = read_page_message(names, key, kKeyText);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(std::get<DropPost>(*dropped).names.size(), kMaxDropNames);

    // A sealed call whose head fills the bound opens.
    std::string sealed = sealed_message(key, "login", "{}");
    const std::size_t line = sealed.find('\n');
    sealed.insert(line, kMaxCallHead - line, ' ');
    EXPECT_TRUE(read_page_message(sealed, key, kKeyText));
}

TEST(PageMessage, ArgumentsNestedBeyondTheLimitAreRefusedAfterTheirSealOpened) {
    const IsolationKey key = make_key(1);
    const auto nested = [](std::size_t depth) {
        return R"({"text":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    const auto deep = read_page_message(
        sealed_message(key, "login", nested(kArgumentsLimits.depth + 1)), key, kKeyText);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), PageMessageError::BadArguments);
    const auto deep_body = read_body(
        sealed_message(key, "login", nested(kArgumentsLimits.depth + 1), {}, Wire::Body), key);
    ASSERT_FALSE(deep_body);
    EXPECT_EQ(deep_body.error(), PageMessageError::BadArguments);
    const auto at_limit = read_page_message(
        sealed_message(key, "login", nested(kArgumentsLimits.depth)), key, kKeyText);
    ASSERT_TRUE(at_limit);
    EXPECT_TRUE(std::get<SealedCall>(*at_limit).args.is_object());
}

TEST(PageMessage, CollectPostCarriesItsTicket) {
    const IsolationKey key = make_key(1);
    auto message = read_page_message(
        R"({"kind":"collect","ticket":"0123456789abcdef0123456789abcdef"})", key, kKeyText);
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<CollectPost>(*message).ticket, "0123456789abcdef0123456789abcdef");
}

std::array<std::uint8_t, 12> frame_nonce(std::uint8_t load, std::uint32_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    nonce[7] = load;
    for (std::size_t i = 0; i < 4; ++i)
        nonce[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

TEST(ReplayGuard, EachSealIsTakenOnceWhateverTheOrderOfArrival) {
    struct Step {
        std::uint8_t load;
        std::uint32_t counter;
        bool accepted;
    };
    const std::vector<Step> steps = {
        {1, 1, true},
        {1, 1, false},  // posted again
        {1, 3, true},
        {1, 2, true},
        {1, 2, false},
        {1, 3, false},  // out of order
        {2, 1, true},   // another frame load
        // 3 is now 64 below the highest, the edge of the window: still held.
        {1, 67, true},
        {1, 3, false},
        {1, 4, true},
        {1, 4, false},
        // 65 below is out of the window: refused, as it may have been taken.
        {1, 200, true},
        {1, 136, true},
        {1, 135, false},
        {1, 199, true},
        {1, 200, false},
        {1, 263, true},
        {1, 199, false},
        {1, 0xffffffff, true},
        {1, 0xffffffff, false},
        {1, 263, false},
    };
    ReplayGuard guard;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(guard.accept(frame_nonce(steps[i].load, steps[i].counter)), steps[i].accepted)
            << "step " << i << ": load " << int(steps[i].load) << " counter " << steps[i].counter;
    }
}

TEST(PageMessage, SealsThatDoNotBelongToThisRunOrCommandAreRefused) {
    const IsolationKey key = make_key(1);
    const IsolationKey other = make_key(2);
    EXPECT_EQ(read_page_message(sealed_message(other, "login", "{}"), key, kKeyText).error(),
              PageMessageError::BadSeal);
    EXPECT_EQ(
        read_page_message(sealed_message(key, "reset_identity", "{}", "app_info"), key, kKeyText)
            .error(),
        PageMessageError::BadSeal);
    EXPECT_EQ(
        read_page_message(sealed_message(key, "login", "{}"), key, "another key text").error(),
        PageMessageError::BadSeal);
    // One character of the sealed data after the head changed.
    std::string altered = sealed_message(key, "login", "{}");
    char& changed = altered[altered.find('\n') + 3];
    changed = changed == 'A' ? 'B' : 'A';
    EXPECT_EQ(read_page_message(altered, key, kKeyText).error(), PageMessageError::BadSeal);
}

TEST(PageMessage, OpenedArgumentsMustBeOneObject) {
    const IsolationKey key = make_key(1);
    using namespace std::string_literals;
    for (const std::string& args :
         {"[]"s, "\"text\""s, "5"s, "null"s, "{"s, "{} {}"s, "\xff"s,
          // A text of a megabyte that goes wrong only at its end.
          "{\"text\":\""s + std::string(1 << 20, 't') + "\xc0\x80\"}",
          "{\"text\":\""s + std::string(1 << 20, 't') + "\\\"}", "{\"text\":\"\\ud800\"}"s,
          "{\"text\":\"t\"}\0"s, "{\"text\":\"t\"}\0junk"s}) {
        EXPECT_EQ(read_page_message(sealed_message(key, "login", args), key, kKeyText).error(),
                  PageMessageError::BadArguments)
            << testing::PrintToString(args.substr(0, 40));
    }
}

// A call's head for "login" with this nonce and content type, then a line feed and `data`.
std::string call_text(std::string_view nonce, std::string_view content_type,
                      std::string_view data) {
    return R"({"kind":"invoke","cmd":"login","payload":{"nonce":")" + std::string(nonce) +
           R"(","contentType":")" + std::string(content_type) + "\"}}\n" + std::string(data);
}

TEST(PageMessage, MalformedAndUnsealedMessagesAreRefused) {
    constexpr std::string_view kNonce = "AAAAAAAAAAAAAAAA";
    constexpr std::string_view kJson = "application/json";
    constexpr std::string_view kData = "AAAAAAAAAAAAAAAAAAAAAA";
    const IsolationKey key = make_key(1);
    struct Case {
        std::string text;
        PageMessageError error;
    };
    const std::vector<Case> cases = {
        {"", PageMessageError::Malformed},
        {"not json", PageMessageError::Malformed},
        {"[]", PageMessageError::Malformed},
        {R"({"kind":"other"})", PageMessageError::Malformed},
        {R"({"cmd":"login"})", PageMessageError::Malformed},
        {R"({"kind":"invoke"})", PageMessageError::Malformed},
        {R"({"kind":"invoke","cmd":5})", PageMessageError::Malformed},
        {R"({"kind":"invoke","cmd":""})", PageMessageError::Malformed},
        {R"({"kind":"invoke","cmd":"has space"})", PageMessageError::Malformed},
        {R"({"kind":"invoke","cmd":")" + std::string(129, 'a') + R"("})",
         PageMessageError::Malformed},
        {R"({"kind":"invoke","cmd":"login"})", PageMessageError::NotSealed},
        {R"({"kind":"invoke","cmd":"login","payload":{"email":"a"}})", PageMessageError::NotSealed},
        {R"({"kind":"invoke","cmd":"login","payload":{"nonce":"AAAA"}})"
         "\nAAAA",
         PageMessageError::NotSealed},
        // The sealed data inside the head, not after it.
        {R"({"kind":"invoke","cmd":"login","payload":{"nonce":"AAAAAAAAAAAAAAAA","data":"AAAAAAAAAAAAAAAAAAAAAA","contentType":"application/json"}})",
         PageMessageError::NotSealed},
        {call_text("A=AA", kJson, kData), PageMessageError::NotSealed},
        {call_text("AAAAA", kJson, kData), PageMessageError::NotSealed},
        {call_text("AAAAAAAAAAAAAAB", kJson, kData), PageMessageError::NotSealed},
        {call_text(kNonce, "text/plain", kData), PageMessageError::NotSealed},
        // Data after the line feed that is not base64url throughout: padded, a space, a second
        // line, a zero byte, a character of the other alphabet.
        {call_text(kNonce, kJson, std::string(kData) + "=="), PageMessageError::NotSealed},
        {call_text(kNonce, kJson, "AAAAAAAAAAA AAAAAAAAAA"), PageMessageError::NotSealed},
        {call_text(kNonce, kJson, std::string(kData) + "\nAAAA"), PageMessageError::NotSealed},
        {call_text(kNonce, kJson, std::string(kData) + '\0' + "AAAA"), PageMessageError::NotSealed},
        {call_text(kNonce, kJson, "AAAAAAAAAAAAAAAAAAAAA+"), PageMessageError::NotSealed},
        // A head split by a line feed of its own is not the head.
        {"{\"kind\":\"invoke\",\n\"cmd\":\"login\"}\nAAAAAAAAAAAAAAAAAAAAAA",
         PageMessageError::Malformed},
        {call_text("AAAAAAAA", kJson, kData), PageMessageError::BadSeal},
        {call_text(kNonce, kJson, "AAAA"), PageMessageError::BadSeal},
        {call_text(kNonce, kJson, ""), PageMessageError::BadSeal},
        {R"({"kind":"drop","message":"m","names":[]})"
         "\nAAAA",
         PageMessageError::Malformed},
        {R"({"kind":"drop","message":"velmir-file-drop"})", PageMessageError::Malformed},
        {R"({"kind":"drop","message":"m","names":["a",1]})", PageMessageError::Malformed},
        {R"({"kind":"drop","message":1,"names":[]})", PageMessageError::Malformed},
        {"{\"kind\":\"drop\",\"message\":\"\xff\",\"names\":[]}", PageMessageError::Malformed},
        // Invalid UTF-8 or a control character deep in a long run without escapes, an escape
        // cut off at a run's end, and text after a zero byte, where a reader could stop early.
        {"{\"kind\":\"drop\",\"message\":\"" + std::string(100, 'm') +
             "\xed\xa0\x80\",\"names\":[]}",
         PageMessageError::Malformed},
        {"{\"kind\":\"drop\",\"message\":\"" + std::string(100, 'm') + "\x1f\",\"names\":[]}",
         PageMessageError::Malformed},
        {"{\"kind\":\"drop\",\"message\":\"" + std::string(100, 'm') + "\\\",\"names\":[]}",
         PageMessageError::Malformed},
        {std::string(R"({"kind":"drop","message":"m","names":[]})") + '\0' + "]",
         PageMessageError::Malformed},
        {std::string(kMaxPageMessage + 1, ' '), PageMessageError::Malformed},
        // A ticket: 32 lowercase hexadecimal digits, alone.
        {R"({"kind":"collect"})", PageMessageError::Malformed},
        {R"({"kind":"collect","ticket":5})", PageMessageError::Malformed},
        {R"({"kind":"collect","ticket":"0123456789abcdef0123456789abcde"})",
         PageMessageError::Malformed},
        {R"({"kind":"collect","ticket":"0123456789abcdef0123456789abcdef0"})",
         PageMessageError::Malformed},
        {R"({"kind":"collect","ticket":"0123456789ABCDEF0123456789abcdef"})",
         PageMessageError::Malformed},
        {R"({"kind":"collect","ticket":"0123456789abcdef0123456789abcdeg"})",
         PageMessageError::Malformed},
        {R"({"kind":"collect","ticket":"0123456789abcdef0123456789abcdef"})"
         "\nAAAA",
         PageMessageError::Malformed},
    };
    for (const Case& c : cases) {
        auto message = read_page_message(c.text, key, kKeyText);
        ASSERT_FALSE(message) << c.text.substr(0, 200);
        EXPECT_EQ(message.error(), c.error) << c.text.substr(0, 200);
    }
}

TEST(PageMessage, DropPostCarriesItsNamesInOrder) {
    const IsolationKey key = make_key(1);
    auto message = read_page_message(
        R"({"kind":"drop","message":"velmir-file-drop","names":["b.txt","a b.velmir"]})", key,
        kKeyText);
    ASSERT_TRUE(message);
    const auto& post = std::get<DropPost>(*message);
    EXPECT_EQ(post.message, "velmir-file-drop");
    EXPECT_EQ(post.names, (std::vector<std::string>{"b.txt", "a b.velmir"}));
}

TEST(PageMessage, WipeTextsOverwritesEveryTextInPlace) {
    nlohmann::json document = {
        {"password", "secret"}, {"list", {"one", {{"deep", "two"}}}}, {"n", 5}};
    const std::string* password = &document["password"].get_ref<const std::string&>();
    json_read::wipe_texts(document);
    EXPECT_EQ(*password, std::string(6, '\0'));
    EXPECT_EQ(document["list"][1]["deep"], std::string(3, '\0'));
    EXPECT_EQ(document["n"], 5);
}

}  // namespace
}  // namespace velmir::shell_fw
