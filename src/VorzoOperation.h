// VorzoOperation: the task of one asynchronous library call.
#ifndef VORZO_OPERATION_H
#define VORZO_OPERATION_H

#include "VzoFileSystem.h"
#include "VzoHandles.h"

// Owns the call handle; uses the store and the stream (null for metadata
// calls) without owning them, so it must not outlive them. perform, wait
// and cancel each go to the library under a fresh context and report only
// the library's error.
class VorzoOperation : public VzoTask {
 public:
  VorzoOperation(VzoStore_t store, VzoIOContext_t stream, VzoOperationCall_t call);
  VorzoOperation(const VorzoOperation&) = delete;
  VorzoOperation& operator=(const VorzoOperation&) = delete;

  VzoStatus perform() override;
  VzoStatus wait() override;
  VzoStatus cancel() override;

 private:
  VzoStatus drive(bool (*action)(VzoHandleCtx_t, VzoOperationCall_t), const char* prefix);

  const VzoStore_t _store;
  const VzoIOContext_t _stream;
  const vzo::OwnedCall _call;  // may be null; then nothing is freed
};

#endif  // VORZO_OPERATION_H
