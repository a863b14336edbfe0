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
  explicit Fd(int fd) : _fd(fd), _owned(true) {}
  static Fd borrow(int fd) {
    Fd result;
    result._fd = fd;
    return result;
  }
  Fd(Fd&& other) noexcept : _fd(other._fd), _owned(other._owned) { other._fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      _fd = std::exchange(other._fd, -1);
      _owned = other._owned;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  bool valid() const { return _fd >= 0; }
  int get() const { return _fd; }
  // Hands the descriptor over; a borrowed one is duplicated first.
  int release() {
    if (!_owned && _fd >= 0) return ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    return std::exchange(_fd, -1);
  }
  // Closes an owned descriptor, keeping errno as it was.
  void reset() {
    if (_owned && _fd >= 0) {
      int saved = errno;
      ::close(_fd);
      errno = saved;
    }
    _fd = -1;
  }

 private:
  int _fd = -1;
  bool _owned = false;
};

}  // namespace vzo_store

#endif  // VZO_STORE_FD_H
