// The agent's JSON on the text path, each beside the generic reader or writer it stands in for,
// on the sizes a text of 768,000 bytes gives: the sealed arguments a page posts, the engine's
// reply holding the token, and the answer holding the decrypted text.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "shell-fw/json_read.hpp"
#include "shell-fw/json_write.hpp"

namespace {

using nlohmann::json;

// Both the plain and the written texts are sized from this, so their timings can be set side by
// side. It is a multiple of 3, which keeps the base64 length worked out from it exact.
constexpr std::size_t kTextBytes = 768'000;

// A text as people write it: lines, quotation marks, tabs and letters beyond ASCII, each of which
// the writer stops at.
std::string written_text() {
    std::string text;
    // Whole lines are appended, so no multi-byte letter is cut and the text stays valid UTF-8. It
    // may pass the target by less than one line: 19,693 lines of 39 bytes give 768,027.
    while (text.size() < kTextBytes) {
        text +=
            "\"Gr\xC3\xBC\xC3\x9F\xC3\xA9\" \xE2\x80\x94 \xE4\xBD\xA0\xE5\xA5\xBD\tline of a "
            "letter\n";
    }
    return text;
}

const std::string& arguments_text() {
    // Built once and kept for the whole run. The benchmarks pass it as an argument, so it exists
    // before their timed loops begin. The long value holds nothing that JSON escapes, so it is one
    // unbroken run.
    static const std::string text = json{{"text", std::string(kTextBytes, 't')},
                                         {"groupId", "3f0b6c1e-2d4a-4b8e-9c7d-1a2b3c4d5e6f"}}
                                        .dump();
    return text;
}

const std::string& written_text_arguments() {
    // dump() escapes the two quotation marks, the tab and the newline of each line, so 39 bytes
    // become 43. Letters beyond ASCII stay as raw UTF-8.
    static const std::string text =
        json{{"text", written_text()}, {"groupId", "3f0b6c1e-2d4a-4b8e-9c7d-1a2b3c4d5e6f"}}.dump();
    return text;
}

// The base64url token of the text is about four thirds of it.
const std::string& engine_reply_text() {
    // Dividing first loses nothing here: 768,000 / 3 * 4 is 1,024,000 letters after the prefix.
    static const std::string text =
        json{{"v", 1},
             {"id", "agent-000000000001"},
             {"ok", true},
             {"result", {{"token", "VEL:1:" + std::string(kTextBytes / 3 * 4, 'A')}}}}
            .dump();
    return text;
}

void read_generic(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // With exceptions off, malformed input gives a discarded value, which is not an object, so
        // the check below catches it.
        json document = json::parse(text, nullptr, false);
        if (!document.is_object()) throw std::runtime_error("not read");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void read_in_runs(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The result is tested before it is dereferenced. As in the generic loop, the document is
        // destroyed within the iteration, so freeing it counts in the time.
        auto document = velmir::shell_fw::read_json(text);
        if (!document || !document->is_object()) throw std::runtime_error("not read");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// ordered_json keeps insertion order, so the members are written in the order they are set here.
nlohmann::ordered_json answer_of(std::string text) {
    nlohmann::ordered_json out;
    out["text"] = std::move(text);
    out["group_id"] = "3f0b6c1e-2d4a-4b8e-9c7d-1a2b3c4d5e6f";
    out["user_id"] = "u-1";
    out["gdek_version"] = 1;
    return out;
}

const nlohmann::ordered_json& decrypt_answer() {
    static const nlohmann::ordered_json answer = answer_of(std::string(kTextBytes, 't'));
    return answer;
}

const nlohmann::ordered_json& decrypt_answer_of_written_text() {
    static const nlohmann::ordered_json answer = answer_of(written_text());
    return answer;
}

void BM_ArgumentsGenericReader(benchmark::State& state) {
    read_generic(state, arguments_text());
}
void BM_ArgumentsRunReader(benchmark::State& state) {
    read_in_runs(state, arguments_text());
}
void BM_WrittenTextArgumentsRunReader(benchmark::State& state) {
    read_in_runs(state, written_text_arguments());
}
void BM_EngineReplyGenericReader(benchmark::State& state) {
    read_generic(state, engine_reply_text());
}
void BM_EngineReplyRunReader(benchmark::State& state) {
    read_in_runs(state, engine_reply_text());
}

void BM_AnswerGenericWriter(benchmark::State& state) {
    for (auto _ : state) {
        // Compact output with UTF-8 left unescaped; invalid bytes would become U+FFFD instead of
        // throwing.
        std::string text = decrypt_answer().dump(-1, ' ', false, json::error_handler_t::replace);
        benchmark::DoNotOptimize(text);
    }
}

void write_in_runs(benchmark::State& state, const nlohmann::ordered_json& answer) {
    for (auto _ : state) {
        velmir::SecureString text = velmir::shell_fw::json_text("", answer);
        benchmark::DoNotOptimize(text);
    }
}

void BM_AnswerRunWriter(benchmark::State& state) {
    write_in_runs(state, decrypt_answer());
}
void BM_WrittenTextAnswerRunWriter(benchmark::State& state) {
    write_in_runs(state, decrypt_answer_of_written_text());
}

BENCHMARK(BM_ArgumentsGenericReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArgumentsRunReader)->Unit(benchmark::kMillisecond);
// This has no generic twin; read it against the run reader above, whose text has no escapes.
BENCHMARK(BM_WrittenTextArgumentsRunReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineReplyGenericReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineReplyRunReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerGenericWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerRunWriter)->Unit(benchmark::kMillisecond);
// Likewise measured against the run writer on the plain text.
BENCHMARK(BM_WrittenTextAnswerRunWriter)->Unit(benchmark::kMillisecond);

}  // namespace
