/* A testing aid of the stand-in storage library, not part of the storage
 * library's interface: the closed library has no such call, so nothing but
 * tests may use it.
 */
#ifndef VZO_TESTING_H
#define VZO_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of handle the library counts, each named after its handle type
 * (VzoStore_t: store, VzoIOContext_t: ioContext): VZO_HANDLE_KINDS(KIND)
 * expands KIND(name) once for each kind, in this order. A listing's entries
 * belong to the listing and are not counted. */
#define VZO_HANDLE_KINDS(KIND) \
  KIND(store)                  \
  KIND(options)                \
  KIND(handleCtx)              \
  KIND(ioContext)              \
  KIND(fileStatus)             \
  KIND(listDirResult)          \
  KIND(contentSummary)         \
  KIND(longs)                  \
  KIND(fileBuffers)            \
  KIND(operationCall)

/* How many handles of one kind the library has handed out and not yet had
 * back, process-wide: made by a create call, a result-returning call, vzo_open,
 * an asynchronous call or for a completion function, and not yet freed.
 * kind is the name of one of VZO_HANDLE_KINDS as a string ("store",
 * "ioContext", ...). -1 for any other kind or NULL. */
int64_t vzo_getLiveHandleCount(const char* kind);

#ifdef __cplusplus
}
#endif

#endif /* VZO_TESTING_H */
