/* Sizes and counts of a subtree. */
#ifndef VZO_CONTENT_SUMMARY_H
#define VZO_CONTENT_SUMMARY_H

#include "vzo_data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These read a summary from vzo_getContentSummary, or one passed to its completion function. The
   caller owns it and frees it once with vzo_freeContentSummary, after reading. */
int64_t vzo_getContentSummaryFileSize(VzoContentSummary_t summary);
int64_t vzo_getContentSummaryFileCount(VzoContentSummary_t summary);
int64_t vzo_getContentSummaryDirectoryCount(VzoContentSummary_t summary);
void vzo_freeContentSummary(VzoContentSummary_t summary);

#ifdef __cplusplus
}
#endif

#endif /* VZO_CONTENT_SUMMARY_H */
