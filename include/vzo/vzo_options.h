/* Option sets: store settings, and the callback of an asynchronous call. */
#ifndef VZO_OPTIONS_H
#define VZO_OPTIONS_H

#include "vzo_data_types.h"

#ifdef __cplusplus
extern "C" {
#endif

VzoOptions_t vzo_createOptions(void);
/* Sets key to value; a later value for the same key replaces the earlier. */
void vzo_setOption(VzoOptions_t options, const char* key, const char* value);
void vzo_freeOptions(VzoOptions_t options);

/* The completion function of the asynchronous call the options are passed
 * to. The library copies it; the options may be freed once the call has
 * started. */
void vzo_setBoolCallback(VzoOptions_t options, VzoBoolCallback_t callback);
void vzo_setInt64Callback(VzoOptions_t options, VzoInt64Callback_t callback);
void vzo_setFileStatusCallback(VzoOptions_t options, VzoFileStatusCallback_t callback);
void vzo_setListDirResultCallback(VzoOptions_t options, VzoListDirResultCallback_t callback);
void vzo_setContentSummaryCallback(VzoOptions_t options, VzoContentSummaryCallback_t callback);
/* The pointer handed back to the completion function. */
void vzo_setCallbackContext(VzoOptions_t options, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VZO_OPTIONS_H */
