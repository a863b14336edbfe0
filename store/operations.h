// The store's operations, shared by the synchronous entry points and the
// asynchronous calls. Each reports through ctx (code 0 on success) and
// returns false, -2 or null when it fails.
#ifndef VZO_STORE_OPERATIONS_H
#define VZO_STORE_OPERATIONS_H

#include <cstddef>
#include <cstdint>

#include "internal.h"

namespace vzo_store {

bool mkdir(vzo_handle_ctx_s& ctx, const char* path, bool recursive, int32_t permission);
bool rename(vzo_handle_ctx_s& ctx, const char* from, const char* to);
bool remove(vzo_handle_ctx_s& ctx, const char* path, bool recursive);
// Through the asynchronous path a failure is delivered as false, so only ctx's code tells it apart
// from a false answer.
bool exists(vzo_handle_ctx_s& ctx, const char* path);
bool setPermission(vzo_handle_ctx_s& ctx, const char* path, int16_t permission);
bool setOwner(vzo_handle_ctx_s& ctx, const char* path, const char* user, const char* group);
// For this and the next two, a handle delivered asynchronously after a failure is deleted and null
// is passed on instead.
vzo_file_status_s* getFileStatus(vzo_handle_ctx_s& ctx, const char* path);
vzo_list_dir_result_s* listDir(vzo_handle_ctx_s& ctx, const char* path, bool recursive);
vzo_content_summary_s* getContentSummary(vzo_handle_ctx_s& ctx, const char* path,
                                         bool recursive);

// Calls queued for the returned context are counted on it; draining it runs or waits for them,
// except those this thread is already inside.
vzo_io_context_s* open(vzo_handle_ctx_s& ctx, const char* path, int32_t flags,
                       int32_t permission);
// When delivered asynchronously and ctx carries a failure, a count of -1 or more becomes -2, while
// lower counts pass through unchanged.
int64_t read(vzo_handle_ctx_s& ctx, char* buffer, size_t length);
int64_t pread(vzo_handle_ctx_s& ctx, char* buffer, size_t length, int64_t offset);
int64_t preadv(vzo_handle_ctx_s& ctx, vzo_file_buffers_s* buffers, vzo_longs_s* lengths,
               vzo_longs_s* offsets);
int64_t write(vzo_handle_ctx_s& ctx, const char* data, size_t length);
bool flush(vzo_handle_ctx_s& ctx);
int64_t seek(vzo_handle_ctx_s& ctx, int64_t offset);
int64_t tell(vzo_handle_ctx_s& ctx);
int64_t getFileLength(vzo_handle_ctx_s& ctx);
bool close(vzo_handle_ctx_s& ctx);

}  // namespace vzo_store

#endif  // VZO_STORE_OPERATIONS_H
