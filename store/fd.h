// A file descriptor owner. A borrowed descriptor (the store's root) is never
// closed by it.
#ifndef VZO_STORE_FD_H
#define VZO_STORE_FD_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vzo_store {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd), owned_(true) {}
  static Fd borrow(int fd) {
    Fd result;
    result.fd_ = fd;
    return result;
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      owned_ = other.owned_;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor over; a borrowed one is duplicated first.
  int release() {
    if (!owned_ && fd_ >= 0) return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    return std::exchange(fd_, -1);
  }
  // Closes an owned descriptor, keeping errno as it was.
  void reset() {
    if (owned_ && fd_ >= 0) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace vzo_store

#endif  // VZO_STORE_FD_H
