// The pool of library threads and the life of a pending call.
#include "pool.h"

#include <algorithm>
#include <atomic>

#include "gate.h"

namespace vzo_store {

namespace {

// The call this thread is running, innermost, linked to the ones it runs
// inside through PendingCall::outer (a completion function may perform or
// wait for another call, which then runs inside it). Linked through the
// calls, so that running one allocates nothing.
thread_local PendingCall* innermost = nullptr;

bool runningHere(const PendingCall* call) {
  for (const PendingCall* running = innermost; running; running = running->outer) {
    if (running == call) return true;
  }
  return false;
}

std::atomic<Pool*> thePool{nullptr};
std::mutex startMutex;

}  // namespace

bool Completion::take(const vzo_options_s* options, Kind wanted) {
  if (!options) return false;
  kind = wanted;
  functions = options->callbacks;
  switch (wanted) {
    case Kind::boolean:
      return functions.onBool;
    case Kind::int64:
      return functions.onInt64;
    case Kind::fileStatus:
      return functions.onFileStatus;
    case Kind::listing:
      return functions.onListing;
    case Kind::summary:
      return functions.onSummary;
  }
  return false;
}

namespace {

// Hands a result handle over, or null (releasing it) after a failure.
template <typename Handle, typename Function>
void handOver(Function function, vzo_handle_ctx_s* ctx, void* handle, bool failed,
              void* context) {
  auto* typed = static_cast<Handle*>(handle);
  if (failed) {
    delete typed;
    typed = nullptr;
  }
  function(ctx, typed, context);
}

}  // namespace

void Completion::deliver(vzo_handle_ctx_s* ctx, CallResult result) const {
  bool failed = !ctx || ctx->code != VZO_OK;
  void* context = functions.context;
  switch (kind) {
    case Kind::boolean:
      functions.onBool(ctx, !failed && result.boolean, context);
      break;
    case Kind::int64:
      functions.onInt64(ctx, failed && result.count >= -1 ? -2 : result.count, context);
      break;
    case Kind::fileStatus:
      handOver<vzo_file_status_s>(functions.onFileStatus, ctx, result.handle, failed, context);
      break;
    case Kind::listing:
      handOver<vzo_list_dir_result_s>(functions.onListing, ctx, result.handle, failed, context);
      break;
    case Kind::summary:
      handOver<vzo_content_summary_s>(functions.onSummary, ctx, result.handle, failed, context);
      break;
  }
}

Pool& Pool::instance() {
  Pool* pool = thePool.load(std::memory_order_acquire);
  if (pool) return *pool;
  std::lock_guard<std::mutex> lock(startMutex);
  pool = thePool.load(std::memory_order_relaxed);
  if (!pool) {
    pool = new Pool();
    thePool.store(pool, std::memory_order_release);
  }
  return *pool;
}

Pool::Pool() {
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  _threads.reserve(count);
  // A thread that cannot be started now is left out, once one runs (calls
  // also run when they are waited for, performed, or drained); without any,
  // there is no pool and the call that wanted one fails.
  try {
    for (unsigned i = 0; i < count; ++i) _threads.emplace_back([this] { workerLoop(); });
  } catch (...) {
    if (_threads.empty()) throw;
  }
}

void Pool::workerLoop() {
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    _work.wait(lock, [this] { return !_queue.empty(); });
    std::shared_ptr<PendingCall> call = std::move(_queue.front());
    _queue.pop_front();
    if (call->state != PendingCall::State::queued) continue;
    call->state = PendingCall::State::running;
    lock.unlock();
    run(call);
    call.reset();
    lock.lock();
  }
}

void Pool::submit(std::shared_ptr<PendingCall> call) {
  std::lock_guard<std::mutex> lock(_mutex);
  vzo_store_s* store = call->store;
  vzo_io_context_s* stream = call->stream;
  _queue.push_back(std::move(call));
  if (store) store->pending += 1;
  if (stream) stream->pending += 1;
  _work.notify_one();
  _done.notify_all();  // a drain may run it
}

bool Pool::claim(const std::shared_ptr<PendingCall>& call) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (call->state != PendingCall::State::queued) return false;
  call->state = PendingCall::State::running;
  auto it = std::find(_queue.begin(), _queue.end(), call);
  if (it != _queue.end()) _queue.erase(it);
  return true;
}

void Pool::run(const std::shared_ptr<PendingCall>& call) noexcept {
  call->outer = innermost;
  innermost = call.get();
  vzo_handle_ctx_s* ctx = call->done.release();
  CallResult result = guarded(ctx, call->call, CallResult(), [&] {
    if (call->cancelled) {
      ctx->fail(VZO_ERR_CANCELLED,
                std::string(callName(call->call)) + ": cancelled before it started");
    } else if (call->startCode != VZO_OK) {
      ctx->fail(call->startCode, std::move(call->startMessage));
    } else if (!call->answerFalse) {
      if (ctx->faults) ctx->faults->delay(call->call);
      return call->work(*ctx);
    }
    return CallResult();
  });
  call->completion.deliver(ctx, result);
  call->work = nullptr;  // its copies of the arguments are no longer needed
  innermost = call->outer;

  std::lock_guard<std::mutex> lock(_mutex);
  call->state = PendingCall::State::done;
  if (call->store && !call->storeGone) call->store->pending -= 1;
  if (call->stream && !call->streamGone) call->stream->pending -= 1;
  _done.notify_all();
}

void Pool::perform(const std::shared_ptr<PendingCall>& call) {
  if (claim(call)) run(call);
}

bool Pool::wait(const std::shared_ptr<PendingCall>& call) {
  if (runningHere(call.get())) return false;
  if (claim(call)) {
    run(call);
    return true;
  }
  std::unique_lock<std::mutex> lock(_mutex);
  _done.wait(lock, [&call] { return call->state == PendingCall::State::done; });
  return true;
}

bool Pool::cancel(const std::shared_ptr<PendingCall>& call) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (call->state != PendingCall::State::queued) return false;
  call->cancelled = true;
  return true;
}

template <typename Belongs>
void Pool::drain(const int* pending, Belongs belongs, bool freeing, bool PendingCall::*gone) {
  std::unique_lock<std::mutex> lock(_mutex);
  // Calls of its own that this thread is inside are not waited for.
  int own = 0;
  for (PendingCall* call = innermost; call; call = call->outer) {
    if (!belongs(*call)) continue;
    own += 1;
    if (freeing) call->*gone = true;
  }
  while (*pending > own) {
    auto it = std::find_if(_queue.begin(), _queue.end(), [&](const auto& call) {
      return call->state == PendingCall::State::queued && belongs(*call);
    });
    if (it == _queue.end()) {
      _done.wait(lock);
      continue;
    }
    std::shared_ptr<PendingCall> call = std::move(*it);
    _queue.erase(it);
    call->state = PendingCall::State::running;
    lock.unlock();
    run(call);
    lock.lock();
  }
}

void Pool::drainStore(vzo_store_s* store, bool freeing) {
  Pool* pool = thePool.load(std::memory_order_acquire);
  if (!pool) return;  // no call was ever made
  pool->drain(
      &store->pending, [store](const PendingCall& call) { return call.store == store; }, freeing,
      &PendingCall::storeGone);
}

void Pool::drainStream(vzo_io_context_s* stream, bool freeing) {
  Pool* pool = thePool.load(std::memory_order_acquire);
  if (!pool) return;
  pool->drain(
      &stream->pending, [stream](const PendingCall& call) { return call.stream == stream; },
      freeing, &PendingCall::streamGone);
}

}  // namespace vzo_store
