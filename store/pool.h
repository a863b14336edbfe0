// The library's own threads for asynchronous calls, and the pending calls
// they run. A call is queued when it is created; whoever claims it first (a
// pool thread, or vzo_perform / vzo_wait on the caller's thread) runs it, so
// it never runs twice, and its completion function runs exactly once.
#ifndef VZO_STORE_POOL_H
#define VZO_STORE_POOL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "internal.h"

namespace vzo_store {

// What a call hands to its completion function. A failed call hands false,
// -2 or null.
struct CallResult {
  bool boolean = false;
  int64_t count = -2;
  void* handle = nullptr;
};

// The completion function of one call, of the kind its result needs.
struct Completion {
  enum class Kind { boolean, int64, fileStatus, listing, summary };

  // Takes the function of kind from options; false when none is set.
  bool take(const vzo_options_s* options, Kind wanted);
  // Calls the function, which takes ctx over. On a non-zero code (or a null
  // ctx) a delivered handle is released here and null is delivered instead.
  void deliver(vzo_handle_ctx_s* ctx, CallResult result) const;

  Kind kind = Kind::boolean;
  Callbacks functions;
};

struct PendingCall {
  enum class State { queued, running, done };

  // Fixed at creation.
  Call call = Call::count;
  vzo_store_s* store = nullptr;
  vzo_io_context_s* stream = nullptr;
  Completion completion;
  // The context the completion function receives, made with the call so
  // that running it allocates nothing.
  std::unique_ptr<vzo_handle_ctx_s> done;
  // The operation; it reports through the context it is given.
  std::function<CallResult(vzo_handle_ctx_s&)> work;
  // A failure found when the call was started, delivered instead of running.
  int32_t startCode = VZO_OK;
  std::string startMessage;
  bool answerFalse = false;  // vzo.test.false

  // Guarded by the pool's mutex.
  State state = State::queued;
  bool cancelled = false;
  // Set when the completion function freed the store or stream itself.
  bool storeGone = false;
  bool streamGone = false;

  // While it runs: the call the same thread was running when this one
  // began (a completion function may perform or wait for another call).
  PendingCall* outer = nullptr;
};

class Pool {
 public:
  // The pool, started on first use and never torn down (its threads may
  // still run completion functions while the process exits).
  static Pool& instance();

  // Queues a call and counts it pending on its store and stream; nothing
  // is queued or counted when it throws (memory ran out).
  void submit(std::shared_ptr<PendingCall> call);
  // Runs the call here if nobody has claimed it yet.
  void perform(const std::shared_ptr<PendingCall>& call);
  // Returns once the call's completion function has returned, running the
  // call here if nobody has claimed it yet. False, at once, when called
  // from the call's own completion function.
  bool wait(const std::shared_ptr<PendingCall>& call);
  // Marks a call that nobody has claimed as cancelled; it then completes
  // with 3007. False when it has already started.
  bool cancel(const std::shared_ptr<PendingCall>& call);

  // Block until the store (stream) has no pending call, running its queued
  // calls on this thread meanwhile. Called from the completion function of
  // one of its own calls, it does not wait for that call; with freeing set,
  // that call then leaves the store (stream) alone when it ends.
  static void drainStore(vzo_store_s* store, bool freeing);
  static void drainStream(vzo_io_context_s* stream, bool freeing);

 private:
  Pool();
  void workerLoop();
  // Claims a queued call for this thread; false when someone else has.
  bool claim(const std::shared_ptr<PendingCall>& call);
  // Runs a claimed call and delivers its outcome; allocates nothing of its
  // own, and a call that throws fails with 3009 (failForException).
  void run(const std::shared_ptr<PendingCall>& call) noexcept;
  // Waits until *pending (of the calls for which belongs is true) is 0.
  template <typename Belongs>
  void drain(const int* pending, Belongs belongs, bool freeing, bool PendingCall::*gone);

  std::mutex _mutex;
  std::condition_variable _work;
  std::condition_variable _done;
  std::deque<std::shared_ptr<PendingCall>> _queue;
  std::vector<std::thread> _threads;
};

}  // namespace vzo_store

#endif  // VZO_STORE_POOL_H
