// Mapping of system errors onto library codes and messages.
#include "errors.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "internal.h"

namespace vzo_store {

// Several errno values share one code: EACCES, EPERM and EROFS all become VZO_ERR_PERMISSION, and
// any value not listed, such as EIO, becomes VZO_ERR_SYSTEM.
int32_t codeForErrno(int error) {
  switch (error) {
    case ENOENT:
      return VZO_ERR_NOT_FOUND;
    case EEXIST:
      return VZO_ERR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
      return VZO_ERR_PERMISSION;
    case EINVAL:
    case ENAMETOOLONG:
    case EXDEV:
      return VZO_ERR_INVALID_ARGUMENT;
    case ENOTDIR:
    case EISDIR:
    case ENOTEMPTY:
    case ELOOP:
    case ENXIO:
      return VZO_ERR_WRONG_KIND;
    default:
      return VZO_ERR_SYSTEM;
  }
}

std::string systemText(int error) {
  char buffer[256];
  // The GNU strerror_r returns a pointer to either buffer or a static text, and the returned
  // std::string copies it before buffer goes out of scope.
  return strerror_r(error, buffer, sizeof buffer);
}

void fail(vzo_handle_ctx_s& ctx, int32_t code, const char* op, const std::string& path,
          const std::string& text) {
  // Sized once: every failed call builds one of these.
  std::string message;
  // The 3 covers the space and the ": " between parts: op "mkdir", path "/a" and text "x" give
  // "mkdir /a: x", 5 + 2 + 1 + 3 = 11 characters.
  message.reserve(std::strlen(op) + path.size() + text.size() + 3);
  message.append(op).append(" ").append(path).append(": ").append(text);
  ctx.fail(code, std::move(message));
}

void failErrno(vzo_handle_ctx_s& ctx, const char* op, const std::string& path, int error) {
  // Texts of our own where the system's would mislead.
  std::string text;
  switch (error) {
    case ELOOP:
      text = "a symbolic link is not followed";
      break;
    case EXDEV:
      text = "outside the store root";
      break;
    case ENXIO:
      text = "not a regular file";
      break;
    default:
      text = systemText(error);
  }
  // The code always comes from codeForErrno; only the text is replaced for ELOOP, EXDEV and ENXIO.
  fail(ctx, codeForErrno(error), op, path, text);
}

namespace {

// Made once, at load time.
const std::string kNoMemoryText = systemText(ENOMEM);

}  // namespace

const char* noMemoryText() noexcept { return kNoMemoryText.c_str(); }

void failForException(vzo_handle_ctx_s& ctx, const char* op) noexcept {
  try {
    std::string text;
    try {
      // Rethrowing the exception being handled is how its kind is found; with no active exception
      // std::terminate would be called.
      throw;
    } catch (const std::bad_alloc&) {
      text = kNoMemoryText;
    } catch (const std::exception& error) {
      text = error.what();
    } catch (...) {
      text = "unexpected failure";
    }
    ctx.fail(VZO_ERR_SYSTEM, std::string(op) + ": " + text);
  } catch (...) {
    // Reached when building the text or the message itself threw; failFixed only stores a pointer,
    // so nothing is allocated here.
    ctx.failFixed(VZO_ERR_SYSTEM, kNoMemoryText.c_str());
  }
}

}  // namespace vzo_store
