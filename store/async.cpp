// Asynchronous calls: each copies its arguments, is queued to the pool at
// once and reports through its completion function, exactly once, also
// when it cannot start (then the start context reports the failure too).
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "export.h"
#include "gate.h"
#include "operations.h"
#include "pool.h"
#include "store_path.h"
#include "target.h"

using vzo_store::Call;
using vzo_store::CallResult;
using vzo_store::Completion;
using vzo_store::PendingCall;
using vzo_store::Pool;
using vzo_store::Refusal;

namespace {

using Kind = Completion::Kind;
using Work = std::function<CallResult(vzo_handle_ctx_s&)>;

// A copied text argument; null stays null.
class Text {
 public:
  // A null argument is recorded apart from the copied text, so get() hands the work null for null
  // and "" for an empty string. A non-null text is copied at start, so the work can run after the
  // caller's string is gone.
  explicit Text(const char* text) : _null(!text), _value(text ? text : "") {}
  const char* get() const { return _null ? nullptr : _value.c_str(); }

 private:
  bool _null;
  std::string _value;
};

// Each of these three builders sets only the one CallResult member named after it and leaves the
// others at their defaults.
CallResult boolean(bool value) {
  CallResult result;
  result.boolean = value;
  return result;
}

CallResult count(int64_t value) {
  CallResult result;
  result.count = value;
  return result;
}

CallResult handle(void* value) {
  CallResult result;
  result.handle = value;
  return result;
}

// Why a call cannot start, or an empty text. A call on the store makes the
// checks of a synchronous call (refusalOf) on each of its paths; its message
// names the path only when the path itself is at fault.
std::string startProblem(const vzo_handle_ctx_s* ctx, const char* name, bool onStream,
                         std::initializer_list<const char*> paths) {
  // Checks run in this order: a missing context, then the stream (stream calls pass no paths),
  // then each path in turn. The first path that is refused decides the message, and later paths
  // are not checked.
  std::string op(name);
  if (!ctx) return op + ": no handle context given";
  if (onStream) return ctx->stream ? "" : op + ": no stream given";
  for (const char* raw : paths) {
    vzo_store::StorePath path;
    Refusal refusal = vzo_store::refusalOf(ctx->store, raw, &path);
    if (refusal == Refusal::none) continue;
    // For example, when a rename's second path lies outside the root, the message is the call's
    // name, a space, that path, then the refusal text. Any other refusal leaves the path out.
    if (refusal == Refusal::outsideRoot) op.append(" ").append(raw);
    return op + ": " + vzo_store::refusalText(refusal);
  }
  return "";
}

// Creates and queues a call; the last step that can fail is queuing it.
// Without a completion function of the right kind nothing can report, so no
// call is made (null, 3004 on ctx).
VzoOperationCall_t start(vzo_handle_ctx_s* ctx, VzoOptions_t options, Call which, Kind kind,
                         bool onStream, std::initializer_list<const char*> paths, Work work) {
  const char* name = vzo_store::callName(which);
  if (ctx) ctx->reset();
  auto call = std::make_shared<PendingCall>();
  // This is checked before anything else is filled in. When it fails, the PendingCall has never
  // reached the pool, and its last share goes when this function returns.
  if (!call->completion.take(options, kind)) {
    if (ctx) ctx->fail(VZO_ERR_INVALID_ARGUMENT, std::string(name) + ": no completion function");
    return nullptr;
  }
  call->call = which;
  call->work = std::move(work);
  // Without a context, store and stream stay null. startProblem then reports the missing context,
  // so such a call is still queued, but only to report its start failure.
  if (ctx) {
    call->store = ctx->store;
    call->stream = ctx->stream;
  }
  // The context the call will report through is made here, during the start. If allocating it
  // throws, startGuarded still catches that.
  call->done = std::make_unique<vzo_handle_ctx_s>();
  call->done->store = call->store;
  call->done->stream = call->stream;
  call->done->faults = call->store ? call->store->faults.get() : nullptr;
  // A start problem does not stop the call being created and queued. It is recorded as the call's
  // start failure, so the completion function still runs once and reports it.
  std::string problem = startProblem(ctx, name, onStream, paths);
  if (!problem.empty()) {
    call->startCode = VZO_ERR_INVALID_ARGUMENT;
    call->startMessage = std::move(problem);
  } else if (ctx->faults) {
    switch (ctx->faults->admit(ctx, which)) {
      case vzo_store::Faults::Verdict::failed:
        call->startCode = ctx->code;
        call->startMessage = ctx->message;
        break;
      case vzo_store::Faults::Verdict::answerFalse:
        call->answerFalse = true;
        break;
      case vzo_store::Faults::Verdict::proceed:
        break;
    }
  }
  // The caller sees a start failure twice: at once on its start context, and later through the
  // completion.
  if (ctx && call->startCode != VZO_OK) ctx->fail(call->startCode, call->startMessage);
  // The handle is allocated before submit, so a failed allocation throws while the call is not yet
  // queued. Once submitted, the handle and the pool each hold a share of the same PendingCall.
  auto handle = std::make_unique<vzo_operation_call_s>();
  handle->call = call;
  Pool::instance().submit(std::move(call));
  return handle.release();
}

// Starts a call whose work makeWork() makes (it copies the arguments). When
// memory runs out before the call is queued, ctx fails with 3009 and the
// completion function runs at once, here, with a context of its own that
// reports the same (null when even that cannot be made): it still runs
// exactly once.
template <typename MakeWork>
VzoOperationCall_t startGuarded(vzo_handle_ctx_s* ctx, VzoOptions_t options, Call which,
                                Kind kind, bool onStream, std::initializer_list<const char*> paths,
                                MakeWork&& makeWork) noexcept {
  // makeWork() is evaluated inside the try, so copying the arguments (Text's strings) is covered
  // by the same catch as creating and queuing the call.
  try {
    return start(ctx, options, which, kind, onStream, paths, makeWork());
  } catch (...) {
    const char* name = vzo_store::callName(which);
    if (ctx) vzo_store::failForException(*ctx, name);
    // A fresh Completion is taken from the options. If none of the right kind is set, nothing can
    // report and null is returned with only ctx marked.
    Completion completion;
    if (!completion.take(options, kind)) return nullptr;
    // If even this context cannot be made, the completion function is still called, with a null
    // context and a default CallResult.
    vzo_handle_ctx_s* done = vzo_store::orNull([] { return new vzo_handle_ctx_s(); });
    if (done) vzo_store::failForException(*done, name);
    completion.deliver(done, CallResult());
    return nullptr;
  }
}

// Store calls check each of their paths before starting. Stream calls (below) give none and only
// need a stream in the context.
template <typename MakeWork>
VzoOperationCall_t startOnStore(vzo_handle_ctx_s* ctx, VzoOptions_t options, Call which,
                                Kind kind, std::initializer_list<const char*> paths,
                                MakeWork&& makeWork) {
  return startGuarded(ctx, options, which, kind, false, paths, makeWork);
}

template <typename MakeWork>
VzoOperationCall_t startOnStream(vzo_handle_ctx_s* ctx, VzoOptions_t options, Call which,
                                 Kind kind, MakeWork&& makeWork) {
  return startGuarded(ctx, options, which, kind, true, {}, makeWork);
}

// The pending call behind a handle, or null with 3004 on ctx.
std::shared_ptr<PendingCall> pendingOf(vzo_handle_ctx_s* ctx, VzoOperationCall_t call,
                                       Call which) {
  // The gate comes first. A handle whose call member is empty counts as no handle. With a null
  // ctx, the answer is just null, with nothing recorded.
  if (ctx && !vzo_store::admit(ctx, which)) return nullptr;
  if (call && call->call) return call->call;
  if (ctx) {
    ctx->fail(VZO_ERR_INVALID_ARGUMENT,
              std::string(vzo_store::callName(which)) + ": no operation call given");
  }
  return nullptr;
}

}  // namespace

// ---- Metadata -------------------------------------------------------------
//
// Each start passes a maker of its work, so that the copies of its arguments
// are made where running out of memory is caught (startGuarded).

VZO_EXPORT VzoOperationCall_t vzo_mkdirAsync(VzoHandleCtx_t ctx, const char* path,
                                             bool recursive, int32_t permission,
                                             VzoOptions_t options) {
  // The maker's [&] only reads the arguments during the start. The work itself holds its own
  // copies: the path as Text, and the flags and numbers by value.
  return startOnStore(ctx, options, Call::mkdirAsync, Kind::boolean, {path}, [&] {
    return Work([p = Text(path), recursive, permission](vzo_handle_ctx_s& c) {
      return boolean(vzo_store::mkdir(c, p.get(), recursive, permission));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_renameAsync(VzoHandleCtx_t ctx, const char* from,
                                              const char* to, VzoOptions_t options) {
  return startOnStore(ctx, options, Call::renameAsync, Kind::boolean, {from, to}, [&] {
    return Work([f = Text(from), t = Text(to)](vzo_handle_ctx_s& c) {
      return boolean(vzo_store::rename(c, f.get(), t.get()));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_removeAsync(VzoHandleCtx_t ctx, const char* path,
                                              bool recursive, VzoOptions_t options) {
  return startOnStore(ctx, options, Call::removeAsync, Kind::boolean, {path}, [&] {
    return Work([p = Text(path), recursive](vzo_handle_ctx_s& c) {
      return boolean(vzo_store::remove(c, p.get(), recursive));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_existsAsync(VzoHandleCtx_t ctx, const char* path,
                                              VzoOptions_t options) {
  return startOnStore(ctx, options, Call::existsAsync, Kind::boolean, {path}, [&] {
    return Work([p = Text(path)](vzo_handle_ctx_s& c) {
      return boolean(vzo_store::exists(c, p.get()));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_getFileStatusAsync(VzoHandleCtx_t ctx, const char* path,
                                                     VzoOptions_t options) {
  return startOnStore(ctx, options, Call::getFileStatusAsync, Kind::fileStatus, {path}, [&] {
    return Work([p = Text(path)](vzo_handle_ctx_s& c) {
      return handle(vzo_store::getFileStatus(c, p.get()));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_listDirAsync(VzoHandleCtx_t ctx, const char* path,
                                               bool recursive, VzoOptions_t options) {
  return startOnStore(ctx, options, Call::listDirAsync, Kind::listing, {path}, [&] {
    return Work([p = Text(path), recursive](vzo_handle_ctx_s& c) {
      return handle(vzo_store::listDir(c, p.get(), recursive));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_getContentSummaryAsync(VzoHandleCtx_t ctx, const char* path,
                                                         bool recursive, VzoOptions_t options) {
  return startOnStore(ctx, options, Call::getContentSummaryAsync, Kind::summary, {path}, [&] {
    return Work([p = Text(path), recursive](vzo_handle_ctx_s& c) {
      return handle(vzo_store::getContentSummary(c, p.get(), recursive));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_setPermissionAsync(VzoHandleCtx_t ctx, const char* path,
                                                     int16_t permission, VzoOptions_t options) {
  return startOnStore(ctx, options, Call::setPermissionAsync, Kind::boolean, {path}, [&] {
    return Work([p = Text(path), permission](vzo_handle_ctx_s& c) {
      return boolean(vzo_store::setPermission(c, p.get(), permission));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_setOwnerAsync(VzoHandleCtx_t ctx, const char* path,
                                                const char* user, const char* group,
                                                VzoOptions_t options) {
  return startOnStore(ctx, options, Call::setOwnerAsync, Kind::boolean, {path}, [&] {
    return Work([p = Text(path), u = Text(user), g = Text(group)](vzo_handle_ctx_s& c) {
      return boolean(vzo_store::setOwner(c, p.get(), u.get(), g.get()));
    });
  });
}

// ---- Streams --------------------------------------------------------------

VZO_EXPORT VzoOperationCall_t vzo_readAsync(VzoHandleCtx_t ctx, char* buffer, size_t length,
                                            VzoOptions_t options) {
  // Only the buffer pointer and length are captured, not any bytes. The work fills the caller's
  // buffer when it runs, so the buffer must stay valid until the completion reports.
  return startOnStream(ctx, options, Call::readAsync, Kind::int64, [&] {
    return Work([buffer, length](vzo_handle_ctx_s& c) {
      return count(vzo_store::read(c, buffer, length));
    });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_preadAsync(VzoHandleCtx_t ctx, char* buffer, size_t length,
                                             int64_t offset, VzoOptions_t options) {
  return startOnStream(ctx, options, Call::preadAsync, Kind::int64, [&] {
    return Work([buffer, length, offset](vzo_handle_ctx_s& c) {
      return count(vzo_store::pread(c, buffer, length, offset));
    });
  });
}

// The buffers and the two lists of longs are captured as handles, not copied. They have to outlive
// the call.
VZO_EXPORT VzoOperationCall_t vzo_preadvAsync(VzoHandleCtx_t ctx, VzoFileBuffers_t buffers,
                                              VzoLongs_t lengths, VzoLongs_t offsets,
                                              VzoOptions_t options) {
  return startOnStream(ctx, options, Call::preadvAsync, Kind::int64, [&] {
    return Work([buffers, lengths, offsets](vzo_handle_ctx_s& c) {
      return count(vzo_store::preadv(c, buffers, lengths, offsets));
    });
  });
}

// Unlike the paths of store calls, the data is not copied. The work reads the caller's bytes when
// it runs.
VZO_EXPORT VzoOperationCall_t vzo_writeAsync(VzoHandleCtx_t ctx, const char* data,
                                             size_t length, VzoOptions_t options) {
  return startOnStream(ctx, options, Call::writeAsync, Kind::int64, [&] {
    return Work([data, length](vzo_handle_ctx_s& c) {
      return count(vzo_store::write(c, data, length));
    });
  });
}

// Flush, tell, length and close take no arguments, so their makers capture nothing.
VZO_EXPORT VzoOperationCall_t vzo_flushAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startOnStream(ctx, options, Call::flushAsync, Kind::boolean, [] {
    return Work([](vzo_handle_ctx_s& c) { return boolean(vzo_store::flush(c)); });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_seekAsync(VzoHandleCtx_t ctx, int64_t offset,
                                            VzoOptions_t options) {
  return startOnStream(ctx, options, Call::seekAsync, Kind::int64, [&] {
    return Work([offset](vzo_handle_ctx_s& c) { return count(vzo_store::seek(c, offset)); });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_tellAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startOnStream(ctx, options, Call::tellAsync, Kind::int64, [] {
    return Work([](vzo_handle_ctx_s& c) { return count(vzo_store::tell(c)); });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_getFileLengthAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startOnStream(ctx, options, Call::getFileLengthAsync, Kind::int64, [] {
    return Work([](vzo_handle_ctx_s& c) { return count(vzo_store::getFileLength(c)); });
  });
}

VZO_EXPORT VzoOperationCall_t vzo_closeAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startOnStream(ctx, options, Call::closeAsync, Kind::boolean, [] {
    return Work([](vzo_handle_ctx_s& c) { return boolean(vzo_store::close(c)); });
  });
}

// ---- Driving calls --------------------------------------------------------

VZO_EXPORT bool vzo_perform(VzoHandleCtx_t ctx, VzoOperationCall_t call) {
  // The result only says whether the pool was handed the call. The call's own outcome goes to its
  // completion function.
  return vzo_store::guarded(ctx, Call::perform, false, [&] {
    std::shared_ptr<PendingCall> pending = pendingOf(ctx, call, Call::perform);
    if (!pending) return false;
    Pool::instance().perform(pending);
    return true;
  });
}

VZO_EXPORT bool vzo_wait(VzoHandleCtx_t ctx, VzoOperationCall_t call) {
  return vzo_store::guarded(ctx, Call::wait, false, [&] {
    std::shared_ptr<PendingCall> pending = pendingOf(ctx, call, Call::wait);
    if (!pending) return false;
    // Pool::wait answering false is taken to mean the waiting thread is the call's own, which is
    // reported as a wait on itself.
    if (Pool::instance().wait(pending)) return true;
    if (ctx) ctx->fail(VZO_ERR_INVALID_ARGUMENT, "wait: a call cannot wait for itself");
    return false;
  });
}

VZO_EXPORT bool vzo_cancel(VzoHandleCtx_t ctx, VzoOperationCall_t call) {
  return vzo_store::guarded(ctx, Call::cancel, false, [&] {
    // A null handle answers false through pendingOf. Otherwise the answer is whatever Pool::cancel
    // says.
    std::shared_ptr<PendingCall> pending = pendingOf(ctx, call, Call::cancel);
    // A call that has already started is not stopped; that is no failure.
    return pending && Pool::instance().cancel(pending);
  });
}

// This drops only the handle's share of the PendingCall. A call still held by the pool goes on and
// still completes.
VZO_EXPORT void vzo_freeOperationCall(VzoOperationCall_t call) { delete call; }
