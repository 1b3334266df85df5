// The application's background loops: the periodic sync loop on a thread of its own, and the
// passes, rounds and key reads on a small run time. start_sync_loop runs on the main thread
// during setup; coalescer() may then be used from any thread; stop() belongs to the thread
// that ends the application.
#pragma once

#include <memory>
#include <thread>

#include "client/lib/app.h"
#include "core/app/actions/actions.h"
#include "core/app/follow/refresh.h"
#include "core/app/instances/instances.h"
#include "core/app/sync/pass.h"
#include "core/common/runtime.h"

namespace qv::client {

class SyncLoops final : public BackgroundLoops {
  public:
    SyncLoops() = default;
    ~SyncLoops() override { stop(); }
    SyncLoops(const SyncLoops&) = delete;
    SyncLoops& operator=(const SyncLoops&) = delete;

    // Needs the cache open.
    void start_sync_loop(App& app) override;
    // Starts the loop given to set_update_loop, if any, on a thread of its own.
    void start_update_loop(App&) override;
    void set_update_loop(std::function<void(std::stop_token)> body) { update_body_ = std::move(body); }
    // The tray's Sync now: the user asks, so the pass sends the whole queue.
    void request_sync() override {
        if (coalescer_) coalescer_->run_sync_coalesced({}, true);
    }

    // The coalescer behind `sync_now` and the writes; null before the loop starts.
    SyncCoalescer* coalescer() { return coalescer_.get(); }
    // The instance commands' context; null before the loop starts.
    InstanceContext* instances() { return instances_.get(); }
    // The follow-up refresh behind `sync_follow` and `set_follow`; null before the loop starts.
    FollowContext* follow() { return follow_.get(); }

    // Ends the loop, waits for a pass under way, and stops the run time. Idempotent; call it
    // before the application's state goes away.
    void stop();

  private:
    Runtime runtime_{2, 2};
    std::unique_ptr<InstanceContext> instances_;
    std::unique_ptr<SyncContext> sync_;
    std::unique_ptr<SyncCoalescer> coalescer_;
    std::unique_ptr<FollowContext> follow_;
    std::jthread loop_;
    std::function<void(std::stop_token)> update_body_;
    std::jthread update_loop_;
};

// What the write path reaches of the application; `request_sync` asks for a pass and
// `follow_refresh` starts the forced follow-up refresh off the calling thread (either may be empty).
ActionHost action_host(App& app, Runtime& runtime, std::function<void()> request_sync,
                       std::function<void()> follow_refresh = {});

// What the write path starts after an action on a followed item: a forced follow-up refresh,
// handed to `post`, whose reports reach the pages as "follow:done". Nothing while `follow`
// answers null.
std::function<void()> follow_after_action(std::function<void(std::function<void()>)> post,
                                          std::function<FollowContext*()> follow, platform::Events& events);

// The follow-up refresh of the application, its rounds reading keys on `runtime`.
std::unique_ptr<FollowContext> make_follow_context(App& app, Runtime& runtime);

// The round, probe and notification hooks of the application. Without `follow` the loop
// follows nobody.
void install_sync_hooks(App& app, SyncContext& ctx, InstanceContext& instances, Runtime& runtime,
                        FollowContext* follow = nullptr);

}  // namespace qv::client
