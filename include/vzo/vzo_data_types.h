/* Opaque handle types and callback signatures of the storage library. */
#ifndef VZO_DATA_TYPES_H
#define VZO_DATA_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A connection to one store. */
typedef struct vzo_store_s* VzoStore_t;
/* A set of key/value options, plus the callback and callback context of an
 * asynchronous call. */
typedef struct vzo_options_s* VzoOptions_t;
/* One call's outcome: an error code (0 success) and a message. */
typedef struct vzo_handle_ctx_s* VzoHandleCtx_t;
/* An open stream. */
typedef struct vzo_io_context_s* VzoIOContext_t;
/* A pending asynchronous call. */
typedef struct vzo_operation_call_s* VzoOperationCall_t;
/* The status of one entry of the store. */
typedef struct vzo_file_status_s* VzoFileStatus_t;
/* The entries of a directory listing. */
typedef struct vzo_list_dir_result_s* VzoListDirResult_t;
/* Sizes and counts of a subtree. */
typedef struct vzo_content_summary_s* VzoContentSummary_t;
/* A list of signed 64-bit integers. */
typedef struct vzo_longs_s* VzoLongs_t;
/* A list of caller-owned buffer pointers. */
typedef struct vzo_file_buffers_s* VzoFileBuffers_t;

/* Completion functions of asynchronous calls. Each is called exactly once
 * with a context carrying the call's error code and message (the callee
 * frees it with vzo_freeHandleCtx), the call's result and the pointer set
 * with vzo_setCallbackContext. */
typedef void (*VzoBoolCallback_t)(VzoHandleCtx_t ctx, bool result, void* userdata);
typedef void (*VzoInt64Callback_t)(VzoHandleCtx_t ctx, int64_t result, void* userdata);
typedef void (*VzoFileStatusCallback_t)(VzoHandleCtx_t ctx, VzoFileStatus_t status,
                                      void* userdata);
typedef void (*VzoListDirResultCallback_t)(VzoHandleCtx_t ctx, VzoListDirResult_t result,
                                         void* userdata);
typedef void (*VzoContentSummaryCallback_t)(VzoHandleCtx_t ctx, VzoContentSummary_t summary,
                                          void* userdata);

#ifdef __cplusplus
}
#endif

#endif /* VZO_DATA_TYPES_H */
