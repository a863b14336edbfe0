// Internal types of the stand-in storage library: the structures behind the
// opaque handles of include/vzo, each counted live while allocated
// (handles.h).
#ifndef VZO_STORE_INTERNAL_H
#define VZO_STORE_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handles.h"
#include "vzo/vzo_api.h"

namespace vzo_store {
class Faults;
struct PendingCall;

// The completion functions an options set carries, and the context handed
// back to them.
struct Callbacks {
  VzoBoolCallback_t onBool = nullptr;
  VzoInt64Callback_t onInt64 = nullptr;
  VzoFileStatusCallback_t onFileStatus = nullptr;
  VzoListDirResultCallback_t onListing = nullptr;
  VzoContentSummaryCallback_t onSummary = nullptr;
  void* context = nullptr;
};
}  // namespace vzo_store

struct vzo_options_s : vzo_store::CountedHandle<vzo_store::HandleKind::options> {
  std::map<std::string, std::string> values;
  vzo_store::Callbacks callbacks;
  // An option could not be stored (memory ran out): no store is made from
  // the set.
  bool incomplete = false;
};

struct vzo_store_s : vzo_store::CountedHandle<vzo_store::HandleKind::store> {
  vzo_store_s();
  ~vzo_store_s();

  std::string uri;
  // Null unless the options held vzo.test.* keys.
  std::unique_ptr<vzo_store::Faults> faults;
  // A bad vzo.test.* option, reported by vzo_init.
  std::string optionError;

  // The root directory, opened by vzo_init and kept until vzo_freeStore so
  // that no call in flight ever sees the descriptor reused.
  int rootFd = -1;
  std::string root;
  std::string user;
  std::atomic<bool> initStarted{false};
  std::atomic<bool> connected{false};

  // Asynchronous calls of the store not yet completed; guarded by the
  // pool's mutex.
  int pending = 0;
};

struct vzo_io_context_s;

struct vzo_handle_ctx_s : vzo_store::CountedHandle<vzo_store::HandleKind::handleCtx> {
  vzo_store_s* store = nullptr;
  vzo_io_context_s* stream = nullptr;
  // The store's fault injection, copied at creation; null on the hot path.
  vzo_store::Faults* faults = nullptr;
  int32_t code = VZO_OK;
  std::string message;
  // A text kept ready elsewhere, reported instead of message when set: the
  // failure to allocate a message of its own.
  const char* fixedMessage = nullptr;

  // Clears the outcome of an earlier call.
  void reset() {
    code = VZO_OK;
    message.clear();
    fixedMessage = nullptr;
  }
  void fail(int32_t failureCode, std::string text) {
    code = failureCode;
    message = std::move(text);
    fixedMessage = nullptr;
  }
  void failFixed(int32_t failureCode, const char* text) noexcept {
    code = failureCode;
    message.clear();
    fixedMessage = text;
  }
};

// An open stream. Calls enter and leave it; a close from any thread marks it
// closed and the descriptor is closed only once no call is inside.
struct vzo_io_context_s : vzo_store::CountedHandle<vzo_store::HandleKind::ioContext> {
  vzo_io_context_s(vzo_store_s* owner, std::string storePath, bool forWriting, int descriptor)
      : store(owner), path(std::move(storePath)), writable(forWriting), fd(descriptor) {}

  // Counts a call in; false (and nothing counted) once the stream is closed.
  bool enter();
  void leave();
  // Marks the stream closed. Returns false when it already was. When no
  // call is inside, closes the descriptor now and reports close(2)'s errno
  // in *error (0 when fine).
  bool markClosed(int* error);
  // Waits until the descriptor has been released by the close or by the
  // last call out; the stream may be freed then.
  void drain();

  vzo_store_s* const store;
  const std::string path;
  const bool writable;
  std::atomic<int> fd;
  // Bit 0: closed; the rest: calls inside, in steps of 2.
  std::atomic<uint64_t> state{0};
  std::mutex drainMutex;
  std::condition_variable drained;
  bool released = false;  // guarded by drainMutex

  // Asynchronous calls on the stream not yet completed; guarded by the
  // pool's mutex.
  int pending = 0;

 private:
  // Closes the descriptor (its errno in *error when given) and wakes drain.
  void releaseDescriptor(int* error);
};

struct vzo_file_status_s : vzo_store::CountedHandle<vzo_store::HandleKind::fileStatus> {
  std::string path;
  std::string user;
  std::string group;
  int32_t type = 0;
  int32_t perm = 0;
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t atime = 0;
  // Fault injection: which texts answer null.
  bool nullPath = false;
  bool nullUser = false;
  bool nullGroup = false;
};

struct vzo_list_dir_result_s
    : vzo_store::CountedHandle<vzo_store::HandleKind::listDirResult> {
  std::vector<vzo_file_status_s> entries;
  // Fault injection: entry 0 answers null.
  bool nullFirst = false;
  bool nullMarker = false;
};

struct vzo_content_summary_s
    : vzo_store::CountedHandle<vzo_store::HandleKind::contentSummary> {
  int64_t fileSize = 0;
  int64_t fileCount = 0;
  int64_t dirCount = 0;
};

struct vzo_longs_s : vzo_store::CountedHandle<vzo_store::HandleKind::longs> {
  std::vector<int64_t> values;
  bool incomplete = false;  // a value could not be appended (memory ran out)
};

struct vzo_file_buffers_s : vzo_store::CountedHandle<vzo_store::HandleKind::fileBuffers> {
  std::vector<char*> buffers;
  bool incomplete = false;  // a buffer could not be appended (memory ran out)
};

struct vzo_operation_call_s
    : vzo_store::CountedHandle<vzo_store::HandleKind::operationCall> {
  std::shared_ptr<vzo_store::PendingCall> call;
};

#endif  // VZO_STORE_INTERNAL_H
