/* The storage library: stores, metadata calls, streams and their
 * asynchronous twins.
 *
 * Conventions: every call on a store or stream takes a fresh handle context
 * first (vzo_common.h) and an options handle last; synchronous calls pass
 * NULL options, asynchronous calls pass options carrying their completion
 * function. After the call the context holds the error code (0 success) and
 * message. Texts are NUL-terminated byte strings, read during the call only.
 */
#ifndef VZO_API_H
#define VZO_API_H

#include "vzo_common.h"
#include "vzo_content_summary.h"
#include "vzo_data_types.h"
#include "vzo_file_buffers.h"
#include "vzo_file_status.h"
#include "vzo_list_dir_result.h"
#include "vzo_longs.h"
#include "vzo_options.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of vzo_open. */
enum {
  VZO_OPEN_WRITE = 0x3,     /* create or truncate, write only */
  VZO_OPEN_READ = 0x10000   /* read only */
};

/* ---- Stores ------------------------------------------------------------ */

/* A store for uri with the given options (copied). Not usable before
 * vzo_init succeeds. */
VzoStore_t vzo_createStore(VzoOptions_t options, const char* uri);
/* Connects the store of ctx for user. */
bool vzo_init(VzoHandleCtx_t ctx, const char* user);
/* Ends the connection: waits for pending asynchronous calls of the store. */
void vzo_destroyStore(VzoStore_t store);
void vzo_freeStore(VzoStore_t store);

/* ---- Metadata: true on success ----------------------------------------- */

bool vzo_mkdir(VzoHandleCtx_t ctx, const char* path, bool recursive, int32_t permission,
               VzoOptions_t options);
bool vzo_rename(VzoHandleCtx_t ctx, const char* from, const char* to, VzoOptions_t options);
bool vzo_remove(VzoHandleCtx_t ctx, const char* path, bool recursive, VzoOptions_t options);
/* False with code 0 when the path is absent. */
bool vzo_exists(VzoHandleCtx_t ctx, const char* path, VzoOptions_t options);
bool vzo_setPermission(VzoHandleCtx_t ctx, const char* path, int16_t permission,
                       VzoOptions_t options);
/* An empty user or group leaves that part unchanged. */
bool vzo_setOwner(VzoHandleCtx_t ctx, const char* path, const char* user, const char* group,
                  VzoOptions_t options);

/* ---- Metadata: results freed by the caller ------------------------------ */

VzoFileStatus_t vzo_getFileStatus(VzoHandleCtx_t ctx, const char* path, VzoOptions_t options);
VzoListDirResult_t vzo_listDir(VzoHandleCtx_t ctx, const char* path, bool recursive,
                               VzoOptions_t options);
VzoContentSummary_t vzo_getContentSummary(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                          VzoOptions_t options);

/* ---- Streams ----------------------------------------------------------- */

/* Opens path with VZO_OPEN_READ or VZO_OPEN_WRITE; the stream is freed with
 * vzo_freeIOContext. Calls on the stream take a context made by
 * vzo_createHandleCtx2. */
VzoIOContext_t vzo_open(VzoHandleCtx_t ctx, const char* path, int32_t flags, int32_t permission,
                        VzoOptions_t options);
/* Bytes delivered into buffer (1 to length for a length above 0), -1 at the
 * end of the file, another negative value on failure. */
int64_t vzo_read(VzoHandleCtx_t ctx, char* buffer, size_t length, VzoOptions_t options);
int64_t vzo_pread(VzoHandleCtx_t ctx, char* buffer, size_t length, int64_t offset,
                  VzoOptions_t options);
/* Range i: lengths[i] bytes at offsets[i] into buffers[i]. Total bytes. */
int64_t vzo_preadv(VzoHandleCtx_t ctx, VzoFileBuffers_t buffers, VzoLongs_t lengths,
                   VzoLongs_t offsets, VzoOptions_t options);
/* Writes all of data or fails; returns the bytes written. */
int64_t vzo_write(VzoHandleCtx_t ctx, const char* data, size_t length, VzoOptions_t options);
bool vzo_flush(VzoHandleCtx_t ctx, VzoOptions_t options);
/* Moves to an absolute offset; returns it. */
int64_t vzo_seek(VzoHandleCtx_t ctx, int64_t offset, VzoOptions_t options);
int64_t vzo_tell(VzoHandleCtx_t ctx, VzoOptions_t options);
int64_t vzo_getFileLength(VzoHandleCtx_t ctx, VzoOptions_t options);
bool vzo_close(VzoHandleCtx_t ctx, VzoOptions_t options);
/* Frees a stream, closing it if still open; waits for its pending calls. */
void vzo_freeIOContext(VzoIOContext_t stream);

/* ---- Asynchronous calls -------------------------------------------------
 * Each starts the call, returns its handle at once and reports through the
 * completion function set on options: exactly once, on a thread of the
 * library, or on the caller's thread when vzo_perform or vzo_wait runs a call
 * that has not started yet. Buffers must stay valid until then. */

VzoOperationCall_t vzo_mkdirAsync(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                  int32_t permission, VzoOptions_t options);
VzoOperationCall_t vzo_renameAsync(VzoHandleCtx_t ctx, const char* from, const char* to,
                                   VzoOptions_t options);
VzoOperationCall_t vzo_removeAsync(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                   VzoOptions_t options);
VzoOperationCall_t vzo_existsAsync(VzoHandleCtx_t ctx, const char* path, VzoOptions_t options);
VzoOperationCall_t vzo_getFileStatusAsync(VzoHandleCtx_t ctx, const char* path,
                                          VzoOptions_t options);
VzoOperationCall_t vzo_listDirAsync(VzoHandleCtx_t ctx, const char* path, bool recursive,
                                    VzoOptions_t options);
VzoOperationCall_t vzo_getContentSummaryAsync(VzoHandleCtx_t ctx, const char* path,
                                              bool recursive, VzoOptions_t options);
VzoOperationCall_t vzo_setPermissionAsync(VzoHandleCtx_t ctx, const char* path,
                                          int16_t permission, VzoOptions_t options);
VzoOperationCall_t vzo_setOwnerAsync(VzoHandleCtx_t ctx, const char* path, const char* user,
                                     const char* group, VzoOptions_t options);

VzoOperationCall_t vzo_readAsync(VzoHandleCtx_t ctx, char* buffer, size_t length,
                                 VzoOptions_t options);
VzoOperationCall_t vzo_preadAsync(VzoHandleCtx_t ctx, char* buffer, size_t length,
                                  int64_t offset, VzoOptions_t options);
VzoOperationCall_t vzo_preadvAsync(VzoHandleCtx_t ctx, VzoFileBuffers_t buffers,
                                   VzoLongs_t lengths, VzoLongs_t offsets,
                                   VzoOptions_t options);
VzoOperationCall_t vzo_writeAsync(VzoHandleCtx_t ctx, const char* data, size_t length,
                                  VzoOptions_t options);
VzoOperationCall_t vzo_flushAsync(VzoHandleCtx_t ctx, VzoOptions_t options);
VzoOperationCall_t vzo_seekAsync(VzoHandleCtx_t ctx, int64_t offset, VzoOptions_t options);
VzoOperationCall_t vzo_tellAsync(VzoHandleCtx_t ctx, VzoOptions_t options);
VzoOperationCall_t vzo_getFileLengthAsync(VzoHandleCtx_t ctx, VzoOptions_t options);
VzoOperationCall_t vzo_closeAsync(VzoHandleCtx_t ctx, VzoOptions_t options);

/* Driving a pending call; failures are reported through ctx. A call runs
 * without being performed; vzo_perform never runs it twice. vzo_wait returns
 * once the completion function has returned. vzo_cancel stops a call that
 * has not started; its completion function then runs with 3007. */
bool vzo_perform(VzoHandleCtx_t ctx, VzoOperationCall_t call);
bool vzo_wait(VzoHandleCtx_t ctx, VzoOperationCall_t call);
bool vzo_cancel(VzoHandleCtx_t ctx, VzoOperationCall_t call);
/* Releases the handle; a pending call still completes. */
void vzo_freeOperationCall(VzoOperationCall_t call);

#ifdef __cplusplus
}
#endif

#endif /* VZO_API_H */
