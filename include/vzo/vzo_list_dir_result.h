/* A directory listing. */
#ifndef VZO_LIST_DIR_RESULT_H
#define VZO_LIST_DIR_RESULT_H

#include "vzo_data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int64_t vzo_getListDirResultSize(VzoListDirResult_t result);
/* Entry i, owned by the listing; NULL for an index out of range. */
VzoFileStatus_t vzo_getListDirFileStatus(VzoListDirResult_t result, int64_t index);
bool vzo_isListDirResultTruncated(VzoListDirResult_t result);
/* Where a truncated listing would go on, or NULL. */
const char* vzo_getListDirResultNextMarker(VzoListDirResult_t result);
void vzo_freeListDirResult(VzoListDirResult_t result);

#ifdef __cplusplus
}
#endif

#endif /* VZO_LIST_DIR_RESULT_H */
