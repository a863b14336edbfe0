// Failure reporting: system errors become the library's codes, and every
// message names the operation and the store path.
#ifndef VZO_STORE_ERRORS_H
#define VZO_STORE_ERRORS_H

#include <cstdint>
#include <string>

struct vzo_handle_ctx_s;

namespace vzo_store {

// The library code for a system errno.
int32_t codeForErrno(int error);

// The system's text for errno error.
std::string systemText(int error);

// Sets "<op> <path>: <text>" with code on ctx.
void fail(vzo_handle_ctx_s& ctx, int32_t code, const char* op, const std::string& path,
          const std::string& text);

// Sets the code and the system's text for errno error.
void failErrno(vzo_handle_ctx_s& ctx, const char* op, const std::string& path, int error);

// The system's text for ENOMEM, made when the library is loaded, so that a
// failure to allocate can be reported without allocating.
const char* noMemoryText() noexcept;

// Fails ctx with 3009 for the exception being handled; call it only from a
// handler. The message is "<op>: <text>", the text being the system's for
// ENOMEM when memory ran out, else the exception's own. When even that
// message cannot be made, the text alone is reported, from memory kept
// ready (the system's text for ENOMEM).
void failForException(vzo_handle_ctx_s& ctx, const char* op) noexcept;

}  // namespace vzo_store

#endif  // VZO_STORE_ERRORS_H
