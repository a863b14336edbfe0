// The scripted fake of the storage library (see fake_vzo.h).
#include "fake/fake_vzo.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace fake {

// What every handle of the fake has. Handles live until reset(), so a freed
// one is never reused and its use is noticed.
struct Handle {
  // Virtual so that the unique_ptr<Handle> owners in State delete each derived handle type whole.
  virtual ~Handle() = default;
  // Picks the name prefix and is what live() counts by.
  Kind kind = Kind::kCtx;
  // A name such as "ctx1", printed in recorded calls and in problems instead of the address.
  std::string name;
  // Set by release instead of deleting, so a later use or second free is reported as "used after
  // it was freed".
  bool freed = false;
};

// The completion function of an asynchronous call; the index is its kind.
using Completion = std::variant<std::monostate, VzoBoolCallback_t, VzoInt64Callback_t,
                                VzoFileStatusCallback_t, VzoListDirResultCallback_t,
                                VzoContentSummaryCallback_t>;
// The enumerators must stay in the order of the Completion alternatives, because
// completion.index() is compared against them and std::get<kBool> and the like pick alternatives
// by them.
enum CompletionKind : size_t { kNone, kBool, kInt64, kFileStatus, kListing, kSummary };

}  // namespace fake

// Every call that takes this context leaves the answer's code and message here, and the two error
// accessors read them back.
struct vzo_handle_ctx_s : fake::Handle {
  int32_t code = 0;
  std::optional<std::string> message;
};
// values is copied into the store options by createStore. completion and context are copied into a
// Pending when an asynchronous call starts with these options.
struct vzo_options_s : fake::Handle {
  std::map<std::string, std::string> values;
  fake::Completion completion;
  void* context = nullptr;
};
struct vzo_store_s : fake::Handle {};
struct vzo_io_context_s : fake::Handle {};
// inListing is set by makeListing; such a status may not be freed on its own and is freed with its
// listing.
struct vzo_file_status_s : fake::Handle {
  fake::FileStatusData data;
  bool inListing = false;
};
// entries are statuses made by makeFileStatus; freeListDirResult marks them freed together with
// the listing.
struct vzo_list_dir_result_s : fake::Handle {
  std::vector<VzoFileStatus_t> entries;
  bool truncated = false;
  std::optional<std::string> nextMarker;
};
struct vzo_content_summary_s : fake::Handle {
  int64_t fileSize = 0, fileCount = 0, dirCount = 0;
};
struct vzo_longs_s : fake::Handle {
  std::vector<int64_t> values;
};
struct vzo_file_buffers_s : fake::Handle {
  std::vector<char*> values;
};
struct vzo_operation_call_s : fake::Handle {};

namespace fake {
namespace {

// Indexed by the kind's numeric value, so the entries follow the order of Kind's enumerators.
const char* prefixOf(Kind kind) {
  static const char* const kPrefixes[] = {"ctx", "opt", "store", "io",   "st",
                                          "ls",  "sum", "longs", "bufs", "call"};
  return kPrefixes[static_cast<int>(kind)];
}

// An asynchronous call waiting for the test to complete it.
struct Pending {
  // Copied from the options when the call starts, so later changes to those options do not affect
  // a pending completion.
  std::string function;
  Completion completion;
  void* context = nullptr;
  // Only readAsync and preadAsync set buffer; complete() copies the answer's data into it, up to
  // length bytes.
  char* buffer = nullptr;  // where a read delivers its bytes
  size_t length = 0;
};

// Registered by nameBuffer so that show(char*) can print a pointer into it as a name and an
// offset.
struct NamedBuffer {
  const char* base;
  size_t size;
  std::string name;
};

// Everything the fake knows; every member is used with _mu held.
struct State {
  // A plain std::mutex is not recursive, so no code holding it may call a library function that
  // locks again.
  std::mutex _mu;
  // Owns every handle until reset(). Freed handles stay here, so their addresses are never reused
  // within a test.
  std::vector<std::unique_ptr<Handle>> _handles;
  // Lets usable() tell a pointer the fake made from any other address without dereferencing it.
  std::set<const Handle*> _known;
  // Per-kind counters that only grow until reset. They number the handle names from 1 and are what
  // created() reports.
  std::map<Kind, int> _made;
  std::vector<std::string> _calls;
  // One-shot answers per function, used first in, first out. Any left over are reported by
  // problems().
  std::map<std::string, std::deque<Answer>> _queued;
  // Used whenever a function's queue is empty, and never used up.
  std::map<std::string, Answer> _standing;
  std::vector<std::string> _problems;
  std::vector<NamedBuffer> _buffers;
  // Asynchronous calls in the order they started; complete() always finishes the oldest one.
  std::deque<Pending> _pending;
  // A copy of the options given to the last createStore, for storeOptions().
  std::map<std::string, std::string> _storeOptions;

  template <typename T>
  T* make(Kind kind) {
    // For example, the first two contexts after a reset are named "ctx1" and "ctx2".
    auto handle = std::make_unique<T>();
    handle->kind = kind;
    handle->name = prefixOf(kind) + std::to_string(++_made[kind]);
    T* raw = handle.get();
    _known.insert(raw);
    _handles.push_back(std::move(handle));
    return raw;
  }

  // Records that the last call made handle.
  template <typename T>
  T* madeByLastCall(T* handle) {
    // Needs a recorded call before it. The line becomes, for example, "createOptions() -> opt1".
    _calls.back() += " -> " + handle->name;
    return handle;
  }

  // A handle of kind made by the last call, or null when it was scripted
  // to answer 0.
  template <typename T>
  T* madeAsScripted(const std::string& function, Kind kind) {
    // Uses up one answer even when no handle is made. A 0 makes no handle, so the kind's counter
    // does not advance.
    if (next(function).value == 0) return nullptr;
    return madeByLastCall(make<T>(kind));
  }

  // Whether a handle the client passed may be used; notes a problem if not.
  bool usable(const Handle* handle, const std::string& function) {
    // Checks in this order: null, not made by the fake, already freed. Only the first failing
    // check is noted.
    if (!handle) {
      _problems.push_back(function + ": null handle");
    } else if (!_known.count(handle)) {
      _problems.push_back(function + ": unknown handle");
    } else if (handle->freed) {
      _problems.push_back(function + ": " + handle->name + " used after it was freed");
    } else {
      return true;
    }
    return false;
  }

  void release(const Handle* handle, const std::string& function) {
    // Freeing null is allowed and noted as nothing. A second free of the same handle fails
    // usable() and is noted as a use after free.
    if (!handle) return;
    if (usable(handle, function)) const_cast<Handle*>(handle)->freed = true;
  }

  std::string show(const Handle* handle) const {
    // Handle pointers print as their name, "null" or "unknown". Pointers to a derived handle type
    // convert to this overload.
    if (!handle) return "null";
    return _known.count(handle) ? handle->name : "unknown";
  }
  // Null text prints as "NULL" so it is told apart from a null handle.
  std::string show(const char* text) const { return text ? text : "NULL"; }
  std::string show(const std::string& text) const { return text; }
  // Chosen over the integral template for bool arguments, so flags print as 1 or 0.
  std::string show(bool value) const { return value ? "1" : "0"; }
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  std::string show(T value) const {
    return std::to_string(value);
  }
  // The end bound is inclusive, so a pointer just past a buffer named "buf" of size 8 prints
  // "buf+8"; base+3 prints "buf+3". A pointer into no named buffer prints "buffer".
  std::string show(char* buffer) const {
    if (!buffer) return "null";
    for (const auto& named : _buffers) {
      if (buffer >= named.base && buffer <= named.base + named.size) {
        size_t offset = buffer - named.base;
        return offset ? named.name + "+" + std::to_string(offset) : named.name;
      }
    }
    return "buffer";
  }
  // Opaque pointers, such as a callback context, show only whether they are null.
  std::string show(const void* pointer) const { return pointer ? "ptr" : "null"; }
  // A handle known only by its address.
  std::string showHandle(const void* pointer) const {
    // Searches all handles, freed ones included, because a completion's handle arrives as void*
    // and may not be a Handle at all.
    for (const auto& handle : _handles) {
      if (static_cast<const void*>(handle.get()) == pointer) return handle->name;
    }
    return show(pointer);
  }

  template <typename... Args>
  void record(const std::string& function, const Args&... args) {
    // The fold expression puts ", " between arguments. For example, seek with ctx1, offset 10 and
    // null options records "seek(ctx1, 10, null)".
    std::string line = function + "(";
    const char* separator = "";
    ((line += separator + show(args), separator = ", "), ...);
    (void)separator;  // unused for a call without arguments
    _calls.push_back(line + ")");
  }

  // Takes the oldest queued answer, then the standing one. Without either it answers returns(1).
  Answer next(const std::string& function) {
    auto queue = _queued.find(function);
    if (queue != _queued.end() && !queue->second.empty()) {
      Answer answer = queue->second.front();
      queue->second.pop_front();
      return answer;
    }
    auto standingAnswer = _standing.find(function);
    return standingAnswer != _standing.end() ? standingAnswer->second : returns(1);
  }

  // A call that takes a context: recorded, answered from the script, its
  // code and message left on the context.
  template <typename... Args>
  Answer call(const std::string& function, VzoHandleCtx_t ctx, const Args&... args) {
    // Records before checking, so even a call with a bad context shows up in calls(). The answer
    // comes back whether or not the context was usable.
    record(function, ctx, args...);
    Answer answer = next(function);
    if (usable(ctx, function)) {
      ctx->code = answer.code;
      ctx->message = answer.message;
    }
    return answer;
  }

  // The start of an asynchronous call whose completion is of kind expected.
  VzoOperationCall_t start(const std::string& function, size_t expected, VzoOptions_t options,
                           const Answer& answer, char* buffer = nullptr, size_t length = 0) {
    // The call is queued even when the options are unusable or the answer is 0. Every start must
    // therefore be matched by a complete(), or problems() reports it as never completed.
    Pending call{function, {}, nullptr, buffer, length};
    if (usable(options, function)) {
      if (options->completion.index() != expected) {
        _problems.push_back(function + ": completion function of the wrong kind or none");
      }
      // Copied even when the kind is wrong, so complete() still calls whatever was set.
      call.completion = options->completion;
      call.context = options->context;
    }
    _pending.push_back(call);
    // A 0 answer makes no operation-call handle, but the pending call above stays queued.
    if (answer.value == 0) return nullptr;
    return madeByLastCall(make<vzo_operation_call_s>(Kind::kCall));
  }

  // A read-only look at a handle by an accessor: recorded and checked.
  template <typename T>
  T* look(const std::string& function, T* handle) {
    // Gives null for an unusable handle, so callers never read through it.
    record(function, handle);
    return usable(handle, function) ? handle : nullptr;
  }
};

State& state() {
  // One State for the whole process, shared by every test. reset() is what separates tests.
  static State instance;
  return instance;
}

// The caller binds both with a structured binding, and the lock is held until the end of the
// caller's scope.
std::pair<std::unique_lock<std::mutex>, State&> locked() {
  State& s = state();
  return {std::unique_lock<std::mutex>(s._mu), s};
}

// The accessors report sizes as int64_t.
template <typename List>
int64_t sizeOf(const List& list) {
  return static_cast<int64_t>(list.size());
}

const char* text(const std::optional<std::string>& value) {
  // The pointer stays valid only while the handle keeps that string, that is, until reset() or
  // until the message is set again.
  return value ? value->c_str() : nullptr;
}

void copyInto(char* buffer, size_t length, const std::string& data) {
  // Copies min(length, data.size()) bytes with no terminator. For example, length 4 with data
  // "hello" leaves "hell". A null buffer is skipped.
  if (buffer) std::memcpy(buffer, data.data(), std::min(length, data.size()));
}

// A call that takes a context (see State::call), under the lock.
template <typename... Args>
Answer answer(const std::string& function, VzoHandleCtx_t ctx, const Args&... args) {
  auto [guard, s] = locked();
  return s.call(function, ctx, args...);
}

// perform, wait or cancel of a call (null is let through: the library
// answers for it).
bool drive(const std::string& function, VzoHandleCtx_t ctx, VzoOperationCall_t call) {
  // A non-null call handle is checked, but the answer comes from the script either way. Nothing
  // here runs or removes a pending completion.
  auto [guard, s] = locked();
  if (call) s.usable(call, function);
  return s.call(function, ctx, call).value != 0;
}

// An asynchronous call function(ctx, args..., options) whose completion is
// of kind expected; a read names the buffer it delivers into.
template <typename... Args>
VzoOperationCall_t startAsync(const std::string& function, size_t expected, char* buffer,
                              size_t length, VzoHandleCtx_t ctx, VzoOptions_t options,
                              const Args&... args) {
  auto [guard, s] = locked();
  // The options are recorded last, after the call's own arguments. The buffer is kept apart so
  // complete() can fill it.
  Answer answer = s.call(function, ctx, args..., options);
  return s.start(function, expected, options, answer, buffer, length);
}

// A handle made by a call without arguments.
template <typename T>
T* madeBy(const std::string& function, Kind kind) {
  auto [guard, s] = locked();
  // Records an empty argument list, for example "createLongs()", before the answer may add " ->
  // longs1".
  s.record(function);
  return s.madeAsScripted<T>(function, kind);
}

template <typename T>
void freedBy(const std::string& function, T* handle) {
  auto [guard, s] = locked();
  s.record(function, handle);
  s.release(handle, function);
}

// What an accessor reads from a handle; the type's default for a handle it
// may not use.
template <typename T, typename Read>
auto readBy(const std::string& function, T* handle, Read read) {
  // For an unusable handle it returns a value-initialized result: 0, false or nullptr. decltype is
  // unevaluated, so it does not dereference the null.
  auto [guard, s] = locked();
  T* used = s.look(function, handle);
  return used ? read(*used) : decltype(read(*used)){};
}

void setCompletion(const std::string& function, VzoOptions_t options, Completion completion) {
  auto [guard, s] = locked();
  s.record(function, options);
  // Assigning the callback picks the variant alternative from its type, and that index is the
  // completion's kind. A later setter replaces an earlier one.
  if (s.usable(options, function)) options->completion = completion;
}

template <typename T, typename Value>
void appendedBy(const std::string& function, T* list, Value value) {
  auto [guard, s] = locked();
  s.record(function, list, value);
  // Nothing is appended to an unusable list.
  if (s.usable(list, function)) list->values.push_back(value);
}

}  // namespace

// Sets only value. It is the default answer when nothing is scripted.
Answer returns(int64_t value) {
  Answer answer;
  answer.value = value;
  return answer;
}

Answer fails(int32_t code, std::optional<std::string> message, int64_t value) {
  Answer answer;
  answer.code = code;
  answer.message = std::move(message);
  answer.value = value;
  return answer;
}

// value is the byte count, for example 3 for "abc", and data is what read or complete() copies
// into the caller's buffer.
Answer delivers(const std::string& bytes) {
  Answer answer = returns(static_cast<int64_t>(bytes.size()));
  answer.data = bytes;
  return answer;
}

// The handle returned by getFileStatus, listDir and getContentSummary, or passed to a handle
// completion. It is usually one made by makeFileStatus, makeListing or makeSummary.
Answer hands(void* handle) {
  Answer answer;
  answer.handle = handle;
  return answer;
}

VzoFileStatus_t makeFileStatus(const FileStatusData& data) {
  // Made without recording a call, so it is absent from calls(), but it still has to be freed or
  // problems() reports it.
  auto [guard, s] = locked();
  auto* status = s.make<vzo_file_status_s>(Kind::kStatus);
  status->data = data;
  return status;
}

VzoListDirResult_t makeListing(const std::vector<VzoFileStatus_t>& entries, bool truncated,
                               std::optional<std::string> nextMarker) {
  auto [guard, s] = locked();
  auto* listing = s.make<vzo_list_dir_result_s>(Kind::kListing);
  listing->entries = entries;
  // Marks each entry so it cannot be freed by itself. Null entries are skipped.
  for (VzoFileStatus_t entry : entries) {
    if (entry) entry->inListing = true;
  }
  listing->truncated = truncated;
  listing->nextMarker = std::move(nextMarker);
  return listing;
}

VzoContentSummary_t makeSummary(int64_t fileSize, int64_t fileCount, int64_t dirCount) {
  auto [guard, s] = locked();
  auto* summary = s.make<vzo_content_summary_s>(Kind::kSummary);
  summary->fileSize = fileSize;
  summary->fileCount = fileCount;
  summary->dirCount = dirCount;
  return summary;
}

void reset() {
  auto [guard, s] = locked();
  // Destroys every handle, so pointers a test still holds dangle afterwards. Counters restart, and
  // names begin at 1 again.
  s._handles.clear();
  s._known.clear();
  s._made.clear();
  s._calls.clear();
  s._queued.clear();
  s._standing.clear();
  s._problems.clear();
  s._buffers.clear();
  s._pending.clear();
  s._storeOptions.clear();
}

void script(const std::string& function, Answer answer) {
  auto [guard, s] = locked();
  // Appends, so several scripted answers for one function are used in the order scripted.
  s._queued[function].push_back(std::move(answer));
}

void always(const std::string& function, Answer answer) {
  auto [guard, s] = locked();
  // Replaces any earlier standing answer for the function.
  s._standing[function] = std::move(answer);
}

std::vector<std::string> calls() {
  auto [guard, s] = locked();
  return s._calls;
}

void clearCalls() {
  auto [guard, s] = locked();
  s._calls.clear();
}

int position(const std::string& prefix) {
  auto [guard, s] = locked();
  // Returns the index of the first recorded call that starts with prefix, or -1, so tests can
  // compare the order of two calls.
  for (size_t i = 0; i < s._calls.size(); ++i) {
    if (s._calls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  }
  return -1;
}

void nameBuffer(const void* base, size_t size, const std::string& name) {
  auto [guard, s] = locked();
  s._buffers.push_back({static_cast<const char*>(base), size, name});
}

int created(Kind kind) {
  auto [guard, s] = locked();
  // Counts handles made since reset, freed ones included. Asking about an unmade kind stores and
  // returns 0.
  return s._made[kind];
}

int live(Kind kind) {
  auto [guard, s] = locked();
  // Counts only handles of the kind not yet freed.
  return static_cast<int>(std::count_if(s._handles.begin(), s._handles.end(), [&](const auto& h) {
    return h->kind == kind && !h->freed;
  }));
}

std::string problems() {
  auto [guard, s] = locked();
  std::string text;
  // Reported in this order: noted problems, handles never freed in creation order, unused answers
  // by function name in map order, then calls never completed. An empty string means none.
  for (const auto& problem : s._problems) text += problem + "\n";
  for (const auto& handle : s._handles) {
    if (!handle->freed) text += handle->name + " was never freed\n";
  }
  for (const auto& [function, answers] : s._queued) {
    if (!answers.empty()) {
      text += std::to_string(answers.size()) + " answer(s) for " + function + " never used\n";
    }
  }
  for (const auto& call : s._pending) text += call.function + " never completed\n";
  return text;
}

std::map<std::string, std::string> storeOptions() {
  auto [guard, s] = locked();
  return s._storeOptions;
}

// Calls started and not yet completed.
size_t pending() {
  auto [guard, s] = locked();
  return s._pending.size();
}

void complete(const Answer& answer) {
  Pending call;
  VzoHandleCtx_t ctx = nullptr;
  {
    auto [guard, s] = locked();
    // Completing with nothing pending is noted as a problem and otherwise does nothing.
    if (s._pending.empty()) {
      s._problems.push_back("complete: no call is pending");
      return;
    }
    call = s._pending.front();
    s._pending.pop_front();
    // Each completion gets a fresh context carrying the answer's code and message. The completion
    // is handed that context, and problems() reports it unless it is freed.
    ctx = s.make<vzo_handle_ctx_s>(Kind::kCtx);
    ctx->code = answer.code;
    ctx->message = answer.message;
    copyInto(call.buffer, call.length, answer.data);
    // The result prints by kind. For example, an int64 completion with value 5 records
    // "callback(ctx2, 5)", a bool prints 1 or 0, and a handle prints its name.
    std::string result = call.completion.index() == kBool    ? s.show(answer.value != 0)
                         : call.completion.index() == kInt64 ? s.show(answer.value)
                                                             : s.showHandle(answer.handle);
    s.record("callback", ctx, result);
    // Without a completion function nothing can receive the new context, so it is marked freed
    // here and is not also reported as never freed.
    if (call.completion.index() == kNone) {
      s._problems.push_back(call.function + ": completed without a completion function");
      ctx->freed = true;
      return;
    }
  }
  // Run without the lock: the completion may call the library again.
  switch (call.completion.index()) {
    case kBool:
      std::get<kBool>(call.completion)(ctx, answer.value != 0, call.context);
      break;
    case kInt64:
      std::get<kInt64>(call.completion)(ctx, answer.value, call.context);
      break;
    case kFileStatus:
      std::get<kFileStatus>(call.completion)(
          ctx, static_cast<VzoFileStatus_t>(answer.handle), call.context);
      break;
    case kListing:
      std::get<kListing>(call.completion)(
          ctx, static_cast<VzoListDirResult_t>(answer.handle), call.context);
      break;
    case kSummary:
      std::get<kSummary>(call.completion)(
          ctx, static_cast<VzoContentSummary_t>(answer.handle), call.context);
      break;
  }
}

void completeOnThread(const Answer& answer) {
  // Runs the completion on another thread. Capturing answer by reference holds because the thread
  // is joined before return.
  std::thread thread([&answer] { complete(answer); });
  thread.join();
}

}  // namespace fake

using fake::Answer;
using fake::Kind;
using fake::answer;
using fake::locked;
using fake::appendedBy;
using fake::freedBy;
using fake::madeBy;
using fake::readBy;
using fake::startAsync;
using fake::text;

// ---- Handle contexts ------------------------------------------------------

VzoHandleCtx_t vzo_createHandleCtx1(VzoStore_t store) {
  auto [guard, s] = locked();
  // The store is checked only to note a problem. The context is made or not as scripted, whatever
  // the check found.
  s.record("createHandleCtx1", store);
  s.usable(store, "createHandleCtx1");
  return s.madeAsScripted<vzo_handle_ctx_s>("createHandleCtx1", Kind::kCtx);
}

VzoHandleCtx_t vzo_createHandleCtx2(VzoStore_t store, VzoIOContext_t stream) {
  auto [guard, s] = locked();
  s.record("createHandleCtx2", store, stream);
  s.usable(store, "createHandleCtx2");
  // A null stream is allowed without a problem; a non-null one must be usable.
  if (stream) s.usable(stream, "createHandleCtx2");
  return s.madeAsScripted<vzo_handle_ctx_s>("createHandleCtx2", Kind::kCtx);
}

int32_t vzo_getHandleCtxErrorCode(VzoHandleCtx_t ctx) {
  // Gives the code that the last call on this context left, or 0 for an unusable context.
  return readBy("getHandleCtxErrorCode", ctx, [](auto& h) { return h.code; });
}

const char* vzo_getHandleCtxErrorMsg(VzoHandleCtx_t ctx) {
  // Null when the last answer had no message.
  return readBy("getHandleCtxErrorMsg", ctx, [](auto& h) { return text(h.message); });
}

void vzo_freeHandleCtx(VzoHandleCtx_t ctx) {
  freedBy("freeHandleCtx", ctx);
}

// ---- Options --------------------------------------------------------------

VzoOptions_t vzo_createOptions(void) {
  return madeBy<vzo_options_s>("createOptions", Kind::kOptions);
}

void vzo_setOption(VzoOptions_t options, const char* key, const char* value) {
  auto [guard, s] = locked();
  s.record("setOption", options, key, value);
  // A later value for the same key replaces the earlier one.
  if (s.usable(options, "setOption")) options->values[key] = value;
}

void vzo_freeOptions(VzoOptions_t options) {
  freedBy("freeOptions", options);
}

void vzo_setBoolCallback(VzoOptions_t options, VzoBoolCallback_t callback) {
  fake::setCompletion("setBoolCallback", options, callback);
}

void vzo_setInt64Callback(VzoOptions_t options, VzoInt64Callback_t callback) {
  fake::setCompletion("setInt64Callback", options, callback);
}

void vzo_setFileStatusCallback(VzoOptions_t options, VzoFileStatusCallback_t callback) {
  fake::setCompletion("setFileStatusCallback", options, callback);
}

void vzo_setListDirResultCallback(VzoOptions_t options, VzoListDirResultCallback_t callback) {
  fake::setCompletion("setListDirResultCallback", options, callback);
}

void vzo_setContentSummaryCallback(VzoOptions_t options,
                                   VzoContentSummaryCallback_t callback) {
  fake::setCompletion("setContentSummaryCallback", options, callback);
}

void vzo_setCallbackContext(VzoOptions_t options, void* context) {
  auto [guard, s] = locked();
  // The context is printed only as "ptr" or "null".
  s.record("setCallbackContext", options, static_cast<const void*>(context));
  if (s.usable(options, "setCallbackContext")) options->context = context;
}

// ---- Stores ---------------------------------------------------------------

VzoStore_t vzo_createStore(VzoOptions_t options, const char* uri) {
  auto [guard, s] = locked();
  s.record("createStore", options, uri);
  // The options are copied before the answer is known, so storeOptions() shows them even when
  // creation is scripted to fail.
  if (s.usable(options, "createStore")) s._storeOptions = options->values;
  if (s.next("createStore").value == 0) return nullptr;
  return s.madeByLastCall(s.make<vzo_store_s>(Kind::kStore));
}

bool vzo_init(VzoHandleCtx_t ctx, const char* user) {
  return answer("init", ctx, user).value != 0;
}

void vzo_destroyStore(VzoStore_t store) {
  auto [guard, s] = locked();
  // Only records and checks the store; the store stays live until freeStore.
  s.look("destroyStore", store);
}

void vzo_freeStore(VzoStore_t store) {
  freedBy("freeStore", store);
}

// ---- Metadata -------------------------------------------------------------

bool vzo_mkdir(VzoHandleCtx_t ctx, const char* path, bool recursive, int32_t permission,
               VzoOptions_t options) {
  // Calls with a bool result succeed when the answer's value is nonzero, so the default returns(1)
  // means true.
  return answer("mkdir", ctx, path, recursive, permission, options).value != 0;
}

bool vzo_rename(VzoHandleCtx_t ctx, const char* from, const char* to, VzoOptions_t options) {
  return answer("rename", ctx, from, to, options).value != 0;
}

bool vzo_remove(VzoHandleCtx_t ctx, const char* path, bool recursive, VzoOptions_t options) {
  return answer("remove", ctx, path, recursive, options).value != 0;
}

bool vzo_exists(VzoHandleCtx_t ctx, const char* path, VzoOptions_t options) {
  return answer("exists", ctx, path, options).value != 0;
}

bool vzo_setPermission(VzoHandleCtx_t ctx, const char* path, int16_t permission,
                       VzoOptions_t options) {
  return answer("setPermission", ctx, path, permission, options).value != 0;
}

bool vzo_setOwner(VzoHandleCtx_t ctx, const char* path, const char* user, const char* group,
                  VzoOptions_t options) {
  return answer("setOwner", ctx, path, user, group, options).value != 0;
}

VzoFileStatus_t vzo_getFileStatus(VzoHandleCtx_t ctx, const char* path, VzoOptions_t options) {
  // The handle comes from the answer, typically hands(makeFileStatus(...)); the fake makes no
  // status of its own here.
  return static_cast<VzoFileStatus_t>(answer("getFileStatus", ctx, path, options).handle);
}

VzoListDirResult_t vzo_listDir(VzoHandleCtx_t ctx, const char* path, bool recursive,
                               VzoOptions_t options) {
  return static_cast<VzoListDirResult_t>(
      answer("listDir", ctx, path, recursive, options).handle);
}

VzoContentSummary_t vzo_getContentSummary(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                          VzoOptions_t options) {
  return static_cast<VzoContentSummary_t>(
      answer("getContentSummary", ctx, path, recursive, options).handle);
}

// ---- File statuses, listings, summaries ------------------------------------


const char* vzo_getFileStatusPath(VzoFileStatus_t status) {
  return readBy("getFileStatusPath", status, [](auto& h) { return text(h.data.path); });
}
const char* vzo_getFileStatusUser(VzoFileStatus_t status) {
  return readBy("getFileStatusUser", status, [](auto& h) { return text(h.data.user); });
}
const char* vzo_getFileStatusGroup(VzoFileStatus_t status) {
  return readBy("getFileStatusGroup", status, [](auto& h) { return text(h.data.group); });
}
int32_t vzo_getFileStatusType(VzoFileStatus_t status) {
  return readBy("getFileStatusType", status, [](auto& h) { return h.data.type; });
}
int32_t vzo_getFileStatusPerm(VzoFileStatus_t status) {
  return readBy("getFileStatusPerm", status, [](auto& h) { return h.data.perm; });
}
int64_t vzo_getFileStatusSize(VzoFileStatus_t status) {
  return readBy("getFileStatusSize", status, [](auto& h) { return h.data.size; });
}
int64_t vzo_getFileStatusMtime(VzoFileStatus_t status) {
  return readBy("getFileStatusMtime", status, [](auto& h) { return h.data.mtime; });
}
int64_t vzo_getFileStatusAtime(VzoFileStatus_t status) {
  return readBy("getFileStatusAtime", status, [](auto& h) { return h.data.atime; });
}

void vzo_freeFileStatus(VzoFileStatus_t status) {
  auto [guard, s] = locked();
  s.record("freeFileStatus", status);
  // A status owned by a listing is not freed, and doing so is noted. The listing's free marks it
  // instead.
  if (status && s._known.count(status) && status->inListing) {
    s._problems.push_back("freeFileStatus: " + status->name + " belongs to a listing");
    return;
  }
  s.release(status, "freeFileStatus");
}

int64_t vzo_getListDirResultSize(VzoListDirResult_t result) {
  return readBy("getListDirResultSize", result, [](auto& h) { return fake::sizeOf(h.entries); });
}

VzoFileStatus_t vzo_getListDirFileStatus(VzoListDirResult_t result, int64_t index) {
  auto [guard, s] = locked();
  s.record("getListDirFileStatus", result, index);
  if (!s.usable(result, "getListDirFileStatus")) return nullptr;
  // An index out of range gives null without noting a problem.
  if (index < 0 || static_cast<size_t>(index) >= result->entries.size()) return nullptr;
  return result->entries[index];
}

bool vzo_isListDirResultTruncated(VzoListDirResult_t result) {
  return readBy("isListDirResultTruncated", result, [](auto& h) { return h.truncated; });
}

const char* vzo_getListDirResultNextMarker(VzoListDirResult_t result) {
  return readBy("getListDirResultNextMarker", result, [](auto& h) { return text(h.nextMarker); });
}

void vzo_freeListDirResult(VzoListDirResult_t result) {
  auto [guard, s] = locked();
  s.record("freeListDirResult", result);
  // Entries are marked freed directly, since they are never freed on their own.
  if (!s.usable(result, "freeListDirResult")) return;
  result->freed = true;
  for (VzoFileStatus_t entry : result->entries) {
    if (entry) entry->freed = true;
  }
}

int64_t vzo_getContentSummaryFileSize(VzoContentSummary_t summary) {
  return readBy("getContentSummaryFileSize", summary, [](auto& h) { return h.fileSize; });
}

int64_t vzo_getContentSummaryFileCount(VzoContentSummary_t summary) {
  return readBy("getContentSummaryFileCount", summary, [](auto& h) { return h.fileCount; });
}

int64_t vzo_getContentSummaryDirectoryCount(VzoContentSummary_t summary) {
  return readBy("getContentSummaryDirectoryCount", summary, [](auto& h) { return h.dirCount; });
}

void vzo_freeContentSummary(VzoContentSummary_t summary) {
  freedBy("freeContentSummary", summary);
}

// ---- Lists of numbers and buffers ------------------------------------------

VzoLongs_t vzo_createLongs(void) {
  return madeBy<vzo_longs_s>("createLongs", Kind::kLongs);
}

void vzo_appendLong(VzoLongs_t longs, int64_t value) {
  appendedBy("appendLong", longs, value);
}

int64_t vzo_getLongsSize(VzoLongs_t longs) {
  return readBy("getLongsSize", longs, [](auto& h) { return fake::sizeOf(h.values); });
}

void vzo_freeLongs(VzoLongs_t longs) {
  freedBy("freeLongs", longs);
}

VzoFileBuffers_t vzo_createFileBuffers(void) {
  return madeBy<vzo_file_buffers_s>("createFileBuffers", Kind::kBuffers);
}

void vzo_appendFileBuffer(VzoFileBuffers_t buffers, char* buffer) {
  // The buffer is recorded by its name if it was registered with nameBuffer.
  appendedBy("appendFileBuffer", buffers, buffer);
}

int64_t vzo_getFileBuffersSize(VzoFileBuffers_t buffers) {
  return readBy("getFileBuffersSize", buffers, [](auto& h) { return fake::sizeOf(h.values); });
}

void vzo_freeFileBuffers(VzoFileBuffers_t buffers) {
  freedBy("freeFileBuffers", buffers);
}

// ---- Streams --------------------------------------------------------------

VzoIOContext_t vzo_open(VzoHandleCtx_t ctx, const char* path, int32_t flags, int32_t permission,
                        VzoOptions_t options) {
  auto [guard, s] = locked();
  // A stream handle is made only when the answer is nonzero; the recorded line then ends in " ->
  // io1" and so on.
  if (s.call("open", ctx, path, flags, permission, options).value == 0) return nullptr;
  return s.madeByLastCall(s.make<vzo_io_context_s>(Kind::kStream));
}

int64_t vzo_read(VzoHandleCtx_t ctx, char* buffer, size_t length, VzoOptions_t options) {
  // Copies the scripted data into buffer but returns the scripted value; delivers() makes the two
  // agree.
  Answer read = answer("read", ctx, buffer, length, options);
  fake::copyInto(buffer, length, read.data);
  return read.value;
}

int64_t vzo_pread(VzoHandleCtx_t ctx, char* buffer, size_t length, int64_t offset,
                  VzoOptions_t options) {
  Answer read = answer("pread", ctx, buffer, length, offset, options);
  fake::copyInto(buffer, length, read.data);
  return read.value;
}

int64_t vzo_preadv(VzoHandleCtx_t ctx, VzoFileBuffers_t buffers, VzoLongs_t lengths,
                   VzoLongs_t offsets, VzoOptions_t options) {
  // Records the lists by name only; no buffer is filled.
  return answer("preadv", ctx, buffers, lengths, offsets, options).value;
}

int64_t vzo_write(VzoHandleCtx_t ctx, const char* data, size_t length, VzoOptions_t options) {
  // Recorded as exactly length bytes of text. For example, writing "hello" on ctx3 with null
  // options records "write(ctx3, hello, 5, null)".
  return answer("write", ctx, std::string(data, length), length, options).value;
}

bool vzo_flush(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return answer("flush", ctx, options).value != 0;
}

int64_t vzo_seek(VzoHandleCtx_t ctx, int64_t offset, VzoOptions_t options) {
  return answer("seek", ctx, offset, options).value;
}

int64_t vzo_tell(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return answer("tell", ctx, options).value;
}

int64_t vzo_getFileLength(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return answer("getFileLength", ctx, options).value;
}

bool vzo_close(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return answer("close", ctx, options).value != 0;
}

void vzo_freeIOContext(VzoIOContext_t stream) {
  freedBy("freeIOContext", stream);
}

// ---- Asynchronous calls ---------------------------------------------------

using fake::kBool;
using fake::kFileStatus;
using fake::kInt64;
using fake::kListing;
using fake::kSummary;

VzoOperationCall_t vzo_mkdirAsync(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                  int32_t permission, VzoOptions_t options) {
  return startAsync("mkdirAsync", kBool, nullptr, 0, ctx, options, path, recursive, permission);
}

VzoOperationCall_t vzo_renameAsync(VzoHandleCtx_t ctx, const char* from, const char* to,
                                   VzoOptions_t options) {
  return startAsync("renameAsync", kBool, nullptr, 0, ctx, options, from, to);
}

VzoOperationCall_t vzo_removeAsync(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                   VzoOptions_t options) {
  return startAsync("removeAsync", kBool, nullptr, 0, ctx, options, path, recursive);
}

VzoOperationCall_t vzo_existsAsync(VzoHandleCtx_t ctx, const char* path, VzoOptions_t options) {
  return startAsync("existsAsync", kBool, nullptr, 0, ctx, options, path);
}

VzoOperationCall_t vzo_getFileStatusAsync(VzoHandleCtx_t ctx, const char* path,
                                          VzoOptions_t options) {
  return startAsync("getFileStatusAsync", kFileStatus, nullptr, 0, ctx, options, path);
}

VzoOperationCall_t vzo_listDirAsync(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                    VzoOptions_t options) {
  return startAsync("listDirAsync", kListing, nullptr, 0, ctx, options, path, recursive);
}

VzoOperationCall_t vzo_getContentSummaryAsync(VzoHandleCtx_t ctx, const char* path,
                                              bool recursive, VzoOptions_t options) {
  return startAsync("getContentSummaryAsync", kSummary, nullptr, 0, ctx, options, path, recursive);
}

VzoOperationCall_t vzo_setPermissionAsync(VzoHandleCtx_t ctx, const char* path,
                                          int16_t permission, VzoOptions_t options) {
  return startAsync("setPermissionAsync", kBool, nullptr, 0, ctx, options, path, permission);
}

VzoOperationCall_t vzo_setOwnerAsync(VzoHandleCtx_t ctx, const char* path, const char* user,
                                     const char* group, VzoOptions_t options) {
  return startAsync("setOwnerAsync", kBool, nullptr, 0, ctx, options, path, user, group);
}

VzoOperationCall_t vzo_readAsync(VzoHandleCtx_t ctx, char* buffer, size_t length,
                                 VzoOptions_t options) {
  // The buffer is passed twice: once to be filled by complete(), and once among the recorded
  // arguments.
  return startAsync("readAsync", kInt64, buffer, length, ctx, options, buffer, length);
}

VzoOperationCall_t vzo_preadAsync(VzoHandleCtx_t ctx, char* buffer, size_t length,
                                  int64_t offset, VzoOptions_t options) {
  return startAsync("preadAsync", kInt64, buffer, length, ctx, options, buffer, length, offset);
}

VzoOperationCall_t vzo_preadvAsync(VzoHandleCtx_t ctx, VzoFileBuffers_t buffers,
                                   VzoLongs_t lengths, VzoLongs_t offsets,
                                   VzoOptions_t options) {
  return startAsync("preadvAsync", kInt64, nullptr, 0, ctx, options, buffers, lengths, offsets);
}

VzoOperationCall_t vzo_writeAsync(VzoHandleCtx_t ctx, const char* data, size_t length,
                                  VzoOptions_t options) {
  // As in write, the data is recorded as text of exactly length bytes.
  return startAsync("writeAsync", kInt64, nullptr, 0, ctx, options, std::string(data, length),
                    length);
}

VzoOperationCall_t vzo_flushAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startAsync("flushAsync", kBool, nullptr, 0, ctx, options);
}

VzoOperationCall_t vzo_seekAsync(VzoHandleCtx_t ctx, int64_t offset, VzoOptions_t options) {
  return startAsync("seekAsync", kInt64, nullptr, 0, ctx, options, offset);
}

VzoOperationCall_t vzo_tellAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startAsync("tellAsync", kInt64, nullptr, 0, ctx, options);
}

VzoOperationCall_t vzo_getFileLengthAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startAsync("getFileLengthAsync", kInt64, nullptr, 0, ctx, options);
}

VzoOperationCall_t vzo_closeAsync(VzoHandleCtx_t ctx, VzoOptions_t options) {
  return startAsync("closeAsync", kBool, nullptr, 0, ctx, options);
}

bool vzo_perform(VzoHandleCtx_t ctx, VzoOperationCall_t call) {
  // perform, wait and cancel only record and answer; completions run only through complete() or
  // completeOnThread().
  return fake::drive("perform", ctx, call);
}

bool vzo_wait(VzoHandleCtx_t ctx, VzoOperationCall_t call) {
  return fake::drive("wait", ctx, call);
}

bool vzo_cancel(VzoHandleCtx_t ctx, VzoOperationCall_t call) {
  return fake::drive("cancel", ctx, call);
}

void vzo_freeOperationCall(VzoOperationCall_t call) {
  // Releases the handle only; a pending completion for the call stays queued.
  freedBy("freeOperationCall", call);
}
