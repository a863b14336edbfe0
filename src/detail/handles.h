// Owners of storage-library handles, so that each is freed on every path.
#ifndef VZO_DETAIL_HANDLES_H
#define VZO_DETAIL_HANDLES_H

#include <memory>
#include <new>
#include <type_traits>

#include "vzo/vzo_api.h"

namespace vzo {

template <typename Handle, void (*Free)(Handle)>
struct HandleDeleter {
  void operator()(Handle handle) const {
    if (handle) Free(handle);
  }
};

template <typename Handle, void (*Free)(Handle)>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, HandleDeleter<Handle, Free>>;

using OwnedCtx = Owned<VzoHandleCtx_t, vzo_freeHandleCtx>;
using OwnedOptions = Owned<VzoOptions_t, vzo_freeOptions>;
using OwnedFileStatus = Owned<VzoFileStatus_t, vzo_freeFileStatus>;
using OwnedListing = Owned<VzoListDirResult_t, vzo_freeListDirResult>;
using OwnedSummary = Owned<VzoContentSummary_t, vzo_freeContentSummary>;
using OwnedLongs = Owned<VzoLongs_t, vzo_freeLongs>;
using OwnedBuffers = Owned<VzoFileBuffers_t, vzo_freeFileBuffers>;
using OwnedStream = Owned<VzoIOContext_t, vzo_freeIOContext>;
using OwnedCall = Owned<VzoOperationCall_t, vzo_freeOperationCall>;

// A handle a creation function of the library made. Those functions answer
// null only when they could not allocate it: std::bad_alloc then, so that
// no library call is ever made with a null handle meant to be fresh.
template <typename Handle>
Handle made(Handle handle) {
  if (!handle) throw std::bad_alloc();
  return handle;
}

}  // namespace vzo

#endif  // VZO_DETAIL_HANDLES_H
