// The depth-first walk and its descriptor budget.
#include "tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "resolve.h"

namespace vzo_store {

namespace {

constexpr size_t kReadBuffer = 32 * 1024;

// A record of getdents64.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

TreeWalk::TreeWalk(Fd base) {
  _frames.emplace_back();
  _frames.back().fd = std::move(base);
}

int TreeWalk::top() {
  if (_frames.back().fd.valid()) return _frames.back().fd.get();
  // Open again every level below the nearest ancestor still held, checking
  // that each is the directory entered before: a directory renamed or
  // replaced meanwhile ends the walk of what lay below it.
  size_t from = _held.empty() ? 0 : _held.back();
  for (size_t index = from + 1; index < _frames.size(); ++index) {
    Frame& frame = _frames[index];
    // A directory opened again is only used for the *at calls.
    int fd = openLevel(_frames[index - 1].fd.get(), frame.name, O_PATH);
    if (fd < 0) return -1;
    Fd opened(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) return -1;
    if (info.st_dev != frame.dev || info.st_ino != frame.ino) {
      errno = ENOENT;
      return -1;
    }
    frame.fd = std::move(opened);
    holdTopOf(index);
  }
  return _frames.back().fd.get();
}

bool TreeWalk::enter(const std::string& name) {
  int parent = top();
  if (parent < 0) return false;
  int fd = openLevel(parent, name, O_RDONLY);
  if (fd < 0) return false;
  Fd opened(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  Frame frame;
  frame.name = name;
  frame.dev = info.st_dev;
  frame.ino = info.st_ino;
  frame.fd = std::move(opened);
  _frames.push_back(std::move(frame));
  holdTopOf(_frames.size() - 1);
  return true;
}

void TreeWalk::leave() {
  if (_frames.size() <= 1) return;
  if (!_held.empty() && _held.back() == _frames.size() - 1) _held.pop_back();
  _frames.pop_back();
}

bool TreeWalk::readNames(std::vector<DirectoryName>* names) {
  names->clear();
  int fd = _frames.back().fd.get();
  _buffer.resize(kReadBuffer);
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, _buffer.data(), _buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    for (long offset = 0; offset < got;) {
      LinuxDirent64 entry;
      std::memcpy(&entry, _buffer.data() + offset, offsetof(LinuxDirent64, d_name));
      const char* name = _buffer.data() + offset + offsetof(LinuxDirent64, d_name);
      if (!isDotOrDotDot(name)) names->push_back(DirectoryName{name, entry.d_type});
      offset += entry.d_reclen;
    }
  }
}

int TreeWalk::openLevel(int parent, const std::string& name, int access) {
  for (;;) {
    int fd = openSubdirectory(parent, name.c_str(), access);
    if (fd >= 0 || errno != EMFILE || !releaseOne()) return fd;
  }
}

void TreeWalk::holdTopOf(size_t index) {
  _held.push_back(index);
  if (_held.size() > kHeldDirectories) releaseOne();
}

bool TreeWalk::releaseOne() {
  // Of the held levels but the innermost, the one whose neighbours lie
  // closest together (the shallowest of equals): the held levels then thin
  // out evenly, and opening a level again costs a short walk from the one
  // held above it.
  if (_held.size() < 2) return false;
  size_t best = 0;
  size_t bestGap = SIZE_MAX;
  for (size_t i = 0; i + 1 < _held.size(); ++i) {
    size_t above = i == 0 ? 0 : _held[i - 1];
    size_t gap = _held[i + 1] - above;
    if (gap < bestGap) {
      best = i;
      bestGap = gap;
    }
  }
  _frames[_held[best]].fd.reset();
  _held.erase(_held.begin() + static_cast<std::ptrdiff_t>(best));
  return true;
}

}  // namespace vzo_store
