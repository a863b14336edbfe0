// Starting asynchronous library calls and taking their completions.
//
// A started call lives in three pieces: its argument record, which the
// completion function owns from the start (the library runs every completion
// exactly once, also for a cancelled call or one whose start failed, and the
// completion deletes the record); the options and start context, which live
// only during the start; and the call handle, which the caller hands on to
// the task it makes.
#ifndef VZO_DETAIL_ASYNC_CALL_H
#define VZO_DETAIL_ASYNC_CALL_H

#include <memory>
#include <utility>

#include "detail/handle_call.h"
#include "detail/handles.h"

namespace vzo {

inline void setCompletion(VzoOptions_t options, VzoBoolCallback_t completion) {
  vzo_setBoolCallback(options, completion);
}
inline void setCompletion(VzoOptions_t options, VzoInt64Callback_t completion) {
  vzo_setInt64Callback(options, completion);
}
inline void setCompletion(VzoOptions_t options, VzoFileStatusCallback_t completion) {
  vzo_setFileStatusCallback(options, completion);
}
inline void setCompletion(VzoOptions_t options, VzoListDirResultCallback_t completion) {
  vzo_setListDirResultCallback(options, completion);
}
inline void setCompletion(VzoOptions_t options, VzoContentSummaryCallback_t completion) {
  vzo_setContentSummaryCallback(options, completion);
}

// Starts a call under ctx: options carrying completion and the record,
// start(ctx, options) to make the call, the start's own error discarded (the
// completion reports the call's outcome); returns the call handle. Running
// out of memory before the record is handed to the library frees it; after
// that, the call handle is owned at once, so that nothing leaks (the
// completion still runs and takes the record).
template <typename Record, typename Completion, typename Start>
OwnedCall startCall(OwnedCtx ctx, std::unique_ptr<Record> record, Completion completion,
                    Start&& start) {
  OwnedOptions options(made(vzo_createOptions()));
  setCompletion(options.get(), completion);
  vzo_setCallbackContext(options.get(), record.release());
  OwnedCall call(start(ctx.get(), options.get()));
  ignoreError(std::move(ctx));
  options.reset();
  return call;
}

// The record a completion receives; it is deleted when the completion ends.
template <typename Record>
std::unique_ptr<Record> takeRecord(void* userdata) {
  return std::unique_ptr<Record>(static_cast<Record*>(userdata));
}

// Calls the caller's callback unless it is empty.
template <typename Callback, typename... Results>
void notify(const Callback& callback, const VzoStatus& status, Results&&... results) {
  if (callback) callback(status, std::forward<Results>(results)...);
}

}  // namespace vzo

#endif  // VZO_DETAIL_ASYNC_CALL_H
