/* A list of buffer pointers owned by the caller (targets of vector reads). */
#ifndef VZO_FILE_BUFFERS_H
#define VZO_FILE_BUFFERS_H

#include "vzo_data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

VzoFileBuffers_t vzo_createFileBuffers(void);
void vzo_appendFileBuffer(VzoFileBuffers_t buffers, char* buffer);
int64_t vzo_getFileBuffersSize(VzoFileBuffers_t buffers);
/* Frees the list, never the buffers. */
void vzo_freeFileBuffers(VzoFileBuffers_t buffers);

#ifdef __cplusplus
}
#endif

#endif /* VZO_FILE_BUFFERS_H */
