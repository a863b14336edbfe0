// A depth-first walk below one directory, one frame per level on an explicit
// stack, so that no depth of tree costs native stack. Depth costs no
// descriptors either: at most kHeldDirectories frames keep theirs open, the
// others let them go and open them again from the nearest open ancestor when
// they are needed, one name at a time, never following a symbolic link and
// checking that each directory is still the one that was entered.
#ifndef VZO_STORE_TREE_WALK_H
#define VZO_STORE_TREE_WALK_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fd.h"

namespace vzo_store {

// A name read from a directory, with the type the directory reports for it
// (DT_UNKNOWN when it does not say).
struct DirectoryName {
  std::string name;
  unsigned char type;
};

class TreeWalk {
 public:
  // The most directory descriptors one walk keeps open at a time.
  static constexpr size_t kHeldDirectories = 64;

  // Starts at base, a directory opened for reading, which stays open until
  // the walk ends.
  explicit TreeWalk(Fd base);
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // Levels entered below the base.
  size_t depth() const { return _frames.size() - 1; }
  // The name under which the innermost directory was entered.
  const std::string& name() const { return _frames.back().name; }

  // The descriptor of the innermost directory, opened again when it had been
  // let go. -1 with errno set on failure; ENOENT when that directory (or one
  // above it) was removed or replaced since it was entered.
  int top();
  // Enters the subdirectory name of the innermost directory. False with errno
  // set when it cannot be opened as a directory (ELOOP for a link, ENOTDIR
  // for anything else that is not a directory, EMFILE only when no
  // descriptor can be let go).
  bool enter(const std::string& name);
  // Leaves the innermost directory (never the base).
  void leave();

  // The names in the directory just entered (or the base, before any enter),
  // without "." and "..". False with errno set.
  bool readNames(std::vector<DirectoryName>* names);

 private:
  struct Frame {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    Fd fd;
  };

  // Opens name in the directory parent as a directory (openSubdirectory,
  // with access O_PATH or O_RDONLY), letting go of other frames' descriptors
  // while the process has none left.
  int openLevel(int parent, const std::string& name, int access);
  // Records that frame index, the deepest open one, holds its descriptor,
  // letting go of another one when more than kHeldDirectories are held.
  void holdTopOf(size_t index);
  // Lets go of one held descriptor, never the innermost one's; false when
  // there is none to let go.
  bool releaseOne();

  std::vector<Frame> _frames;  // [0] is the base
  // Indices of the frames above the base that hold their descriptor, in
  // ascending order.
  std::vector<size_t> _held;
  std::vector<char> _buffer;
};

}  // namespace vzo_store

#endif  // VZO_STORE_TREE_WALK_H
