// VzoFileInfo: the status of one entry of the store.
#ifndef VZO_FILE_INFO_H
#define VZO_FILE_INFO_H

#include <cstdint>
#include <string>

// A plain record. A new record has empty texts, type 0, perm 0755, length -1
// and times 0; -1 in perm, length, mtime or atime means "absent".
struct VzoFileInfo {
  std::string path;   // a directory's path ends with "/"
  std::string user;
  std::string group;
  int8_t type = 0;    // 0 unknown, 1 directory, 2 file, 3 symlink, 4 mount point
  int16_t perm = 0755;
  int64_t length = -1;
  int64_t mtime = 0;  // milliseconds since the Unix epoch
  int64_t atime = 0;

  const std::string& getPath() const { return path; }
  void setPath(const std::string& v) { path = v; }
  const std::string& getUser() const { return user; }
  void setUser(const std::string& v) { user = v; }
  const std::string& getGroup() const { return group; }
  void setGroup(const std::string& v) { group = v; }
  int8_t getType() const { return type; }
  void setType(int8_t v) { type = v; }
  int16_t getPerm() const { return perm; }
  void setPerm(int16_t v) { perm = v; }
  int64_t getLength() const { return length; }
  void setLength(int64_t v) { length = v; }
  int64_t getMtime() const { return mtime; }
  void setMtime(int64_t v) { mtime = v; }
  int64_t getAtime() const { return atime; }
  void setAtime(int64_t v) { atime = v; }

  bool isDir() const { return type == 1; }
};

#endif  // VZO_FILE_INFO_H
