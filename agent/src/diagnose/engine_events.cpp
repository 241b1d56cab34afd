#include "diagnose/engine_events.hpp"

#include "diagnose/helper_program.hpp"
#include "diagnose/journal_line.hpp"
#include "diagnose/service_state.hpp"
#include "platform/log_sinks.hpp"

namespace velmir::agent::diagnose {

std::vector<std::string> journal_arguments(const EventSource& source) {
    std::vector<std::string> arguments{
        "--no-pager", "-q", "-r", "-n", std::to_string(kMaxEngineEvents), "-o", "json"};
    if (source.journal_file) arguments.push_back("--file=" + *source.journal_file);
    // Fields of one term must all match; "+" joins two terms, either of which may.
    const std::string identifier = "SYSLOG_IDENTIFIER=" + std::string(platform::kJournalIdentifier);
    arguments.push_back(identifier);
    arguments.push_back("_SYSTEMD_UNIT=" + std::string(kEngineUnit));
    if (source.engine_uid) {
        arguments.insert(arguments.end(),
                         {"+", identifier, "_UID=" + std::to_string(*source.engine_uid)});
    }
    return arguments;
}

std::vector<EngineEvent> events_from_journal_output(std::string_view output) {
    std::vector<EngineEvent> events;
    while (!output.empty() && events.size() < kMaxEngineEvents) {
        const std::size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (auto event = parse_journal_line(line)) events.push_back(std::move(*event));
    }
    return events;
}

std::vector<EngineEvent> read_engine_events(const EventSource& source) {
    const HelperRun run = run_helper(source.program, journal_arguments(source), source.limit);
    if (run.exit_code != 0 || run.output_cut) return {};
    return events_from_journal_output(run.output);
}

}  // namespace velmir::agent::diagnose
