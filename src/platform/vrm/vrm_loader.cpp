/*
 * Imports a VRM on a detached worker thread, then builds its instance in the waiting coroutine.
 * The two share one ImportJob: the worker fills in result or error and then sets done, which the
 * coroutine polls between yields. Only after seeing done does it read the rest.
 */
#include "platform/vrm/vrm_loader.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vrm {

namespace {

Importer& CurrentImporter() {
    static Importer importer;
    return importer;
}

// Everything the worker touches; shared with the task, so either may go first.
struct ImportJob {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    ImportResult result;
    std::exception_ptr error;
    std::atomic<bool> done{false};
};

void RunImport(const std::shared_ptr<ImportJob>& job, const Importer& importer, const engine::CancellationToken& token,
               const ImportLimits& limits) {
    try {
        const std::span<const std::uint8_t> bytes =
            job->bytes ? std::span<const std::uint8_t>(*job->bytes) : std::span<const std::uint8_t>();
        job->result = importer ? importer(bytes, token, limits) : ImportVrm(bytes, token, limits);
    } catch (...) {
        // An exception leaving a thread's function would terminate the process.
        job->error = std::current_exception();
    }
    // Reached on both paths; without it the task would keep waiting. The release store publishes
    // result and error to the acquire load in LoadVrmAsync.
    job->done.store(true, std::memory_order_release);
}

}  // namespace

Importer SetImporterForTesting(Importer importer) { return std::exchange(CurrentImporter(), std::move(importer)); }

engine::Task<engine::Ref<VrmInstance>> LoadVrmAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                    LoadSettings settings, engine::CancellationToken token) {
    token.ThrowIfCancellationRequested();
    auto job = std::make_shared<ImportJob>();
    job->bytes = std::move(bytes);
    // std::thread copies its arguments, so RunImport's references bind to the worker's own copies,
    // not to this coroutine's frame.
    std::thread(RunImport, job, CurrentImporter(), token, settings.limits).detach();

    while (!job->done.load(std::memory_order_acquire)) {
        co_await engine::YieldOnce();
        token.ThrowIfCancellationRequested();
    }
    // Needed when done is already set at the first test, as the loop body then never checks the
    // token.
    token.ThrowIfCancellationRequested();
    if (job->error) std::rethrow_exception(job->error);
    if (!job->result.error.empty()) throw std::runtime_error(job->result.error);
    if (job->result.model == nullptr) throw std::runtime_error("the importer returned no model");

    VrmInstance* instance = Instantiate(*job->result.model, settings.shaders, std::move(settings.objectName));
    co_return engine::Ref<VrmInstance>(instance);
}

}  // namespace vrm
