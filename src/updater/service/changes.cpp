#include "updater/service/changes.hpp"

#include "updater/service/service.hpp"

namespace corbelwick::updater::service::changes {

Mutation begin_operation(std::string operation_id) {
    return [id = std::move(operation_id)](Inner& inner) {
        inner.snapshot.operation_id = id;
        inner.snapshot.downloaded_bytes = 0;
        inner.snapshot.total_bytes.reset();
    };
}

Mutation end_operation() {
    return [](Inner& inner) { inner.snapshot.operation_id.reset(); };
}

Mutation reset_progress() {
    return [](Inner& inner) {
        inner.snapshot.downloaded_bytes = 0;
        inner.snapshot.total_bytes.reset();
    };
}

Mutation report_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    return [downloaded, total](Inner& inner) {
        inner.snapshot.downloaded_bytes = downloaded;
        inner.snapshot.total_bytes = total;
    };
}

Mutation mark_checked(std::uint64_t now) {
    return [now](Inner& inner) { inner.snapshot.last_checked = now; };
}

Mutation touch() {
    return [](Inner&) {};
}

Mutation finish_download(std::shared_ptr<package::VerifiedPackage const> package, std::atomic<bool> const& cancel) {
    return [package = std::move(package), &cancel](Inner& inner) {
        inner.snapshot.operation_id.reset();
        inner.snapshot.error.reset();
        if (cancel.load()) {
            inner.snapshot.status = std::string(statuses::kAvailable);
            return;
        }
        inner.snapshot.downloaded_bytes = package->size();
        if (inner.candidate) inner.candidate->package = package;
        inner.snapshot.status = std::string(statuses::kReady);
    };
}

Mutation set_candidate(package::Release release, std::string id, std::string identity) {
    return [release = std::move(release), id = std::move(id), identity = std::move(identity)](Inner& inner) {
        inner.snapshot.candidate_id = id;
        inner.snapshot.version = release.version;
        inner.snapshot.notes = release.notes;
        inner.snapshot.downloaded_bytes = 0;
        inner.snapshot.total_bytes.reset();
        inner.candidate = Candidate{release, id, identity, nullptr};
    };
}

Mutation replace_preferences(preferences::Preferences preferences) {
    return [preferences = std::move(preferences)](Inner& inner) { inner.snapshot.preferences = preferences; };
}

Mutation end_save_wait() {
    return [](Inner& inner) {
        inner.pending_save.reset();
        inner.snapshot.operation_id.reset();
    };
}

Mutation clear_candidate() {
    return [](Inner& inner) {
        inner.candidate.reset();
        inner.snapshot.candidate_id.reset();
        inner.snapshot.version.reset();
    };
}

Mutation set_operation(std::string operation_id) {
    return [id = std::move(operation_id)](Inner& inner) { inner.snapshot.operation_id = id; };
}

}  // namespace corbelwick::updater::service::changes
