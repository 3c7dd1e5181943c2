#include "updater/service/snapshot.hpp"

namespace corbelwick::updater::service {
namespace {

template <class T>
nlohmann::ordered_json or_null(std::optional<T> const& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json Snapshot::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["protocolVersion"] = protocol_version;
    out["revision"] = revision;
    out["currentVersion"] = current_version;
    out["status"] = status;
    out["preferences"] = preferences ? preferences->to_json() : nlohmann::ordered_json(nullptr);
    out["candidateId"] = or_null(candidate_id);
    out["version"] = or_null(version);
    out["notes"] = or_null(notes);
    out["downloadedBytes"] = downloaded_bytes;
    out["totalBytes"] = or_null(total_bytes);
    out["lastChecked"] = or_null(last_checked);
    out["error"] = error ? nlohmann::ordered_json(error->message) : nlohmann::ordered_json(nullptr);
    out["operationId"] = or_null(operation_id);
    return out;
}

}  // namespace corbelwick::updater::service
