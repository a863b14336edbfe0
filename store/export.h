// The mark of a function the library exports: C linkage and default
// visibility, where everything else is hidden. The version script gives each
// exported vzo_* function its symbol version.
#ifndef VZO_STORE_EXPORT_H
#define VZO_STORE_EXPORT_H

#define VZO_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // VZO_STORE_EXPORT_H
