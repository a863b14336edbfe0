// Store path normalisation.
#include "store_path.h"

namespace vzo_store {

// Starts from "/" before any check, so a null or refused raw leaves the root text behind. Worked
// through: "a//./b/../c" skips the empty and "." parts, appends "a" then "b", drops "b" on "..",
// then appends "c", giving "/a/c"; "/.." returns false.
bool StorePath::parse(const char* raw) {
  _text.assign("/");
  if (!raw) return false;
  const char* p = raw;
  while (*p) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p && *p != '/') ++p;
    size_t length = static_cast<size_t>(p - start);
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      if (_text.size() == 1) return false;  // above the root
      size_t slash = _text.rfind('/');
      // Cuts at the last slash; "/a/b" keeps "/a", and "/a" has its slash at 0, so it keeps "/"
      // rather than an empty text.
      _text.resize(slash == 0 ? 1 : slash);
      continue;
    }
    if (_text.size() > 1) _text.push_back('/');
    _text.append(start, length);
  }
  return true;
}

// For "/a/b/c" the last slash is at 4, giving "a/b"; for "/a" or the root it is at 0, giving "".
std::string_view StorePath::parentRelative() const {
  size_t slash = _text.rfind('/');
  return slash == 0 ? std::string_view() : std::string_view(_text).substr(1, slash - 1);
}

}  // namespace vzo_store
