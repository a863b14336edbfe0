/* The status of one entry of the store. */
#ifndef VZO_FILE_STATUS_H
#define VZO_FILE_STATUS_H

#include "vzo_data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Texts are NULL when unknown; they live as long as the status. */
const char* vzo_getFileStatusPath(VzoFileStatus_t status);
const char* vzo_getFileStatusUser(VzoFileStatus_t status);
const char* vzo_getFileStatusGroup(VzoFileStatus_t status);
/* 0 unknown, 1 directory, 2 file, 3 symbolic link, 4 mount point. */
int32_t vzo_getFileStatusType(VzoFileStatus_t status);
/* Permission bits. */
int32_t vzo_getFileStatusPerm(VzoFileStatus_t status);
/* Size in bytes. */
int64_t vzo_getFileStatusSize(VzoFileStatus_t status);
/* Times in milliseconds since the Unix epoch. */
int64_t vzo_getFileStatusMtime(VzoFileStatus_t status);
int64_t vzo_getFileStatusAtime(VzoFileStatus_t status);
/* Frees a status returned by vzo_getFileStatus; NULL is accepted. Entries of
 * a listing belong to the listing and are not freed with this. */
void vzo_freeFileStatus(VzoFileStatus_t status);

#ifdef __cplusplus
}
#endif

#endif /* VZO_FILE_STATUS_H */
