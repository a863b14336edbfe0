/* A list of signed 64-bit integers (offsets and lengths of vector reads). */
#ifndef VZO_LONGS_H
#define VZO_LONGS_H

#include "vzo_data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

VzoLongs_t vzo_createLongs(void);
void vzo_appendLong(VzoLongs_t longs, int64_t value);
int64_t vzo_getLongsSize(VzoLongs_t longs);
void vzo_freeLongs(VzoLongs_t longs);

#ifdef __cplusplus
}
#endif

#endif /* VZO_LONGS_H */
