#include "diagnose/diagnose_job.hpp"

#include <string_view>

#include "diagnose/missing_files.hpp"
#include "diagnose/service_state.hpp"
#include "engine_client/engine_calls.hpp"

namespace velmir::agent::diagnose {

namespace {

// An engine that does not know the operation answers bad_request: older than this agent. Not an
// error code of the table: the diagnosis alone says it.
constexpr std::string_view kEngineOutdated = "engine_outdated";

}  // namespace

std::string engine_error_of(engine_client::CommandErrorCode code) {
    if (code == ipc_proto::ErrorCode::bad_request) return std::string(kEngineOutdated);
    const engine_client::CommandErrorCode told =
        code == ipc_proto::ErrorCode::timeout ? code : ipc_proto::ErrorCode::engine_unavailable;
    return std::string(engine_client::command_error_text(told));
}

nlohmann::ordered_json diagnose_reply(const DiagnoseSources& sources) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    const auto self_check =
        engine_client::call_engine(*sources.engine, ipc_proto::EngineOp::diagnose);
    if (self_check) {
        reply["engine"] = engine_client::engine_result_reply(*self_check);
        reply["engine_error"] = nullptr;
    } else {
        reply["engine"] = nullptr;
        reply["engine_error"] = engine_error_of(self_check.error().code);
    }

    const auto status =
        engine_client::call_engine(*sources.engine, ipc_proto::EngineOp::get_status);
    reply["state"] = nullptr;
    if (status) {
        if (const auto state = status->read<ipc_proto::StatusRead>().state) {
            reply["state"] = std::string(*state);
        }
    }

    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    if (sources.development) {
        reply["service"] = "development";
        reply["missing_files"] = nlohmann::ordered_json::array();
    } else {
        reply["service"] = service_state();
        reply["missing_files"] = missing_files(sources.program_folder, sources.manifest_folders);
        EventSource source = sources.events;
        if (!source.engine_uid) source.engine_uid = ipc_pipe::engine_owner_uid(*sources.engine);
        for (const EngineEvent& event : read_engine_events(source)) {
            events.push_back(engine_event_json(event));
        }
    }
    reply["events"] = std::move(events);
    return reply;
}

}  // namespace velmir::agent::diagnose
