// The store of a connection, shared by the connection and by the streams and
// tasks made from it.
#ifndef VZO_DETAIL_SHARED_STORE_H
#define VZO_DETAIL_SHARED_STORE_H

#include <memory>

#include "vzo/vzo_api.h"

namespace vzo {

// Owns a store and the options it was created from. Ending a connection
// must not free a store that a reader, writer or task still uses, so the
// connection and each of them hold a share, and the handles go with the
// last share: ended in order (destroyStore under a context whose error is
// ignored, then freed) when the connection asked for it with endWhenReleased,
// else only freed, as a connection's destruction does.
class SharedStore {
 public:
  explicit SharedStore(VzoOptions_t options) : _options(options) {}
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;
  ~SharedStore();

  VzoStore_t get() const { return _store; }
  VzoOptions_t options() const { return _options; }
  // Takes the store created from the options.
  void adopt(VzoStore_t store) { _store = store; }
  // The store is ended in order, not only freed, when the last share goes.
  void endWhenReleased() { _end = true; }

 private:
  VzoStore_t _store = nullptr;
  VzoOptions_t _options = nullptr;
  bool _end = false;
};

using SharedStorePtr = std::shared_ptr<SharedStore>;

}  // namespace vzo

#endif  // VZO_DETAIL_SHARED_STORE_H
