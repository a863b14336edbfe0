/* Handle contexts: every call on a store or a stream reports through one. */
#ifndef VZO_COMMON_H
#define VZO_COMMON_H

#include "vzo_data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes a context can carry. Other codes may appear; callers carry
 * them through unchanged. */
enum {
  VZO_OK = 0,
  VZO_ERR_NOT_FOUND = 3001,
  VZO_ERR_ALREADY_EXISTS = 3002,
  VZO_ERR_PERMISSION = 3003,
  VZO_ERR_INVALID_ARGUMENT = 3004,
  VZO_ERR_IO = 3005,
  VZO_ERR_WRONG_KIND = 3006,
  VZO_ERR_CANCELLED = 3007,
  VZO_ERR_SYSTEM = 3009
};

/* A fresh context for a call on the store. */
VzoHandleCtx_t vzo_createHandleCtx1(VzoStore_t store);
/* A fresh context for a call on an open stream of the store. */
VzoHandleCtx_t vzo_createHandleCtx2(VzoStore_t store, VzoIOContext_t stream);
/* 0 on success, else the failure code of the last call made with ctx. */
int32_t vzo_getHandleCtxErrorCode(VzoHandleCtx_t ctx);
/* The failure text of the last call, or NULL for none. Valid until the
 * context is freed. */
const char* vzo_getHandleCtxErrorMsg(VzoHandleCtx_t ctx);
void vzo_freeHandleCtx(VzoHandleCtx_t ctx);

#ifdef __cplusplus
}
#endif

#endif /* VZO_COMMON_H */
