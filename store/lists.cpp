// The list types of vector reads: offsets and lengths, and buffer pointers.
#include "internal.h"

VZO_EXPORT VzoLongs_t vzo_createLongs(void) { return new vzo_longs_s(); }

VZO_EXPORT void vzo_appendLong(VzoLongs_t longs, int64_t value) {
  if (longs) longs->values.push_back(value);
}

VZO_EXPORT int64_t vzo_getLongsSize(VzoLongs_t longs) {
  return longs ? static_cast<int64_t>(longs->values.size()) : 0;
}

VZO_EXPORT void vzo_freeLongs(VzoLongs_t longs) { delete longs; }

VZO_EXPORT VzoFileBuffers_t vzo_createFileBuffers(void) { return new vzo_file_buffers_s(); }

VZO_EXPORT void vzo_appendFileBuffer(VzoFileBuffers_t buffers, char* buffer) {
  if (buffers) buffers->buffers.push_back(buffer);
}

VZO_EXPORT int64_t vzo_getFileBuffersSize(VzoFileBuffers_t buffers) {
  return buffers ? static_cast<int64_t>(buffers->buffers.size()) : 0;
}

VZO_EXPORT void vzo_freeFileBuffers(VzoFileBuffers_t buffers) { delete buffers; }
