// A store path: '/'-separated bytes taken from the store's root, with empty
// and "." components dropped and ".." applied. Kept as one text "/a/b/c"
// (the root is "/").
#ifndef VZO_STORE_STORE_PATH_H
#define VZO_STORE_STORE_PATH_H

#include <string>
#include <string_view>

namespace vzo_store {

class StorePath {
 public:
  // Normalises raw. False when raw is null or a ".." climbs above the root.
  bool parse(const char* raw);

  // The normalised path, "/" for the root; what messages and statuses show.
  const std::string& text() const { return _text; }
  bool isRoot() const { return _text.size() == 1; }
  // The path relative to the root, without the leading "/" ("" for the root).
  std::string_view relative() const { return std::string_view(_text).substr(1); }
  // The directory holding the entry, relative to the root ("" for the root).
  std::string_view parentRelative() const;
  // The last component (empty for the root); NUL-terminated.
  const char* name() const { return _text.c_str() + _text.rfind('/') + 1; }

 private:
  std::string _text = "/";
};

}  // namespace vzo_store

#endif  // VZO_STORE_STORE_PATH_H
