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

/* How many handles of one kind the library has handed out and not yet had
 * back, process-wide: made by a create call, a result-returning call, vzo_open,
 * an asynchronous call or for a completion function, and not yet freed.
 * kind is the handle type's name without "Vzo" and "_t": "store", "options",
 * "handleCtx", "ioContext", "fileStatus", "listDirResult", "contentSummary",
 * "longs", "fileBuffers" or "operationCall" (a listing's entries belong to
 * the listing and are not counted). -1 for any other kind or NULL. */
int64_t vzo_getLiveHandleCount(const char* kind);

#ifdef __cplusplus
}
#endif

#endif /* VZO_TESTING_H */
