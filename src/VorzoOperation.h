// VorzoOperation: the task of one asynchronous library call.
#ifndef VORZO_OPERATION_H
#define VORZO_OPERATION_H

#include "VzoFileSystem.h"
#include "detail/handles.h"
#include "detail/shared_store.h"

// Owns the call handle and holds a share of the store; uses the stream (null
// for metadata calls) without owning it, so it must not outlive the stream.
// perform, wait and cancel each go to the library under a fresh context and
// report only the library's error.
class VorzoOperation : public VzoTask {
 public:
  VorzoOperation(vzo::SharedStorePtr store, VzoIOContext_t stream, vzo::OwnedCall call);
  VorzoOperation(const VorzoOperation&) = delete;
  VorzoOperation& operator=(const VorzoOperation&) = delete;

  VzoStatus perform() override;
  VzoStatus wait() override;
  VzoStatus cancel() override;

 private:
  VzoStatus drive(bool (*action)(VzoHandleCtx_t, VzoOperationCall_t), const char* prefix);

  const vzo::SharedStorePtr _store;
  const VzoIOContext_t _stream;
  const vzo::OwnedCall _call;  // may be null; then nothing is freed; freed before the store
};

#endif  // VORZO_OPERATION_H
