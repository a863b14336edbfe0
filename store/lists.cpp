// The list types of vector reads: offsets and lengths, and buffer pointers.
// An element that cannot be appended (memory ran out) marks its list
// incomplete, and a vector read refuses such a list.
#include <vector>

#include "export.h"
#include "gate.h"
#include "internal.h"

namespace {

// False when memory ran out.
template <typename Value>
bool appended(std::vector<Value>& values, Value value) noexcept {
  try {
    values.push_back(value);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

VZO_EXPORT VzoLongs_t vzo_createLongs(void) {
  return vzo_store::orNull([] { return new vzo_longs_s(); });
}

VZO_EXPORT void vzo_appendLong(VzoLongs_t longs, int64_t value) {
  if (longs && !appended(longs->values, value)) longs->incomplete = true;
}

VZO_EXPORT int64_t vzo_getLongsSize(VzoLongs_t longs) {
  return longs ? static_cast<int64_t>(longs->values.size()) : 0;
}

VZO_EXPORT void vzo_freeLongs(VzoLongs_t longs) { delete longs; }

VZO_EXPORT VzoFileBuffers_t vzo_createFileBuffers(void) {
  return vzo_store::orNull([] { return new vzo_file_buffers_s(); });
}

VZO_EXPORT void vzo_appendFileBuffer(VzoFileBuffers_t buffers, char* buffer) {
  if (buffers && !appended(buffers->buffers, buffer)) buffers->incomplete = true;
}

VZO_EXPORT int64_t vzo_getFileBuffersSize(VzoFileBuffers_t buffers) {
  return buffers ? static_cast<int64_t>(buffers->buffers.size()) : 0;
}

VZO_EXPORT void vzo_freeFileBuffers(VzoFileBuffers_t buffers) { delete buffers; }
