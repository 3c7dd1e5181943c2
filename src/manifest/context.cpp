#include "manifest/context.hpp"

#include "manifest/embedded.hpp"
#include "manifest/permission_data.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace corbelwick::manifest {

platform::Icon default_window_icon() {
    auto const& bytes = embedded::default_icon_rgba;
    return {32, 32, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

Result<ApplicationContext> build_context(AssetTable assets) {
    auto manifests = TRY(permission_manifests());
    auto grants = TRY(shell::resolve_capabilities(manifests, TRY(compiled_in_capabilities())));
    ApplicationContext context{
        packaged_configuration(),
        TRY(package_info()),
        std::move(assets),
        default_window_icon(),
        std::make_shared<shell::Authority>(std::move(manifests), std::move(grants)),
    };
    return context;
}

namespace {

struct ContextJob {
    std::function<Result<ApplicationContext>()> build;
    std::optional<Result<ApplicationContext>> outcome;
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // Nothing may escape the thread: an exception here would end the process without
    // the line the entry promises.
    try {
        job->outcome.emplace(job->build());
    } catch (std::exception const& e) {
        job->outcome.emplace(Error(std::string("the context builder failed: ") + e.what()));
    } catch (...) {
        job->outcome.emplace(Error("the context builder failed"));
    }
    return nullptr;
}

}  // namespace

Result<ApplicationContext> run_on_context_thread(std::function<Result<ApplicationContext>()> build) {
    ContextJob job{std::move(build), std::nullopt};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return Error(std::string(kContextThreadFailure));
    bool ready = pthread_attr_setstacksize(&attr, kContextThreadStackSize) == 0;
    pthread_t thread;
    ready = ready && pthread_create(&thread, &attr, run_context_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!ready) return Error(std::string(kContextThreadFailure));
    pthread_join(thread, nullptr);
    return std::move(*job.outcome);
}

ApplicationContext build_context_or_exit(AssetTable assets, ContextBuilder builder) {
    auto context = run_on_context_thread([&builder, assets = std::move(assets)]() mutable {
        return builder(std::move(assets));
    });
    if (!context) {
        std::fprintf(stderr, "failed to build the application context: %s\n",
                     context.error().message.c_str());
        std::exit(101);
    }
    return std::move(context).value();
}

}  // namespace corbelwick::manifest
