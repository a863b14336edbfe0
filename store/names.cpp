// Name lookups with a process-wide cache.
#include "names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vzo_store {

namespace {

// The user and group databases behind one interface.
struct Users {
  using Id = uid_t;
  using Record = passwd;
  static int byId(Id id, Record* r, char* b, size_t n, Record** f) {
    return getpwuid_r(id, r, b, n, f);
  }
  static int byName(const char* name, Record* r, char* b, size_t n, Record** f) {
    return getpwnam_r(name, r, b, n, f);
  }
  static const char* nameOf(const Record& r) { return r.pw_name; }
  static Id idOf(const Record& r) { return r.pw_uid; }
};

struct Groups {
  using Id = gid_t;
  using Record = group;
  static int byId(Id id, Record* r, char* b, size_t n, Record** f) {
    return getgrgid_r(id, r, b, n, f);
  }
  static int byName(const char* name, Record* r, char* b, size_t n, Record** f) {
    return getgrnam_r(name, r, b, n, f);
  }
  static const char* nameOf(const Record& r) { return r.gr_name; }
  static Id idOf(const Record& r) { return r.gr_gid; }
};

// Runs a reentrant lookup with a buffer that grows until it fits, and hands
// a found record to take while the buffer lives. True when one was found.
template <typename Record, typename Lookup, typename Take>
bool lookUp(Lookup lookup, Take take) {
  std::vector<char> buffer(1024);
  for (;;) {
    Record record;
    Record* found = nullptr;
    int error = lookup(&record, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || !found) return false;
    take(*found);
    return true;
  }
}

std::mutex cacheMutex;

template <typename Db>
std::string nameOf(typename Db::Id id) {
  // The last name this thread looked up, in front of the shared cache: a
  // lookup of the usual owner takes no lock.
  thread_local typename Db::Id lastId;
  thread_local std::string lastName;
  if (!lastName.empty() && lastId == id) return lastName;
  // Never destroyed: pool threads may look names up while the process exits.
  static auto* cache = new std::unordered_map<typename Db::Id, std::string>();
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = cache->find(id);
    if (it != cache->end()) {
      lastId = id;
      lastName = it->second;
      return lastName;
    }
  }
  std::string name = std::to_string(id);
  using Record = typename Db::Record;
  lookUp<Record>(
      [id](Record* r, char* b, size_t n, Record** f) { return Db::byId(id, r, b, n, f); },
      [&name](const Record& found) { name = Db::nameOf(found); });
  {
    std::lock_guard<std::mutex> lock(cacheMutex);
    name = cache->emplace(id, name).first->second;
  }
  lastId = id;
  lastName = name;
  return name;
}

template <typename Db>
bool idOf(const char* name, typename Db::Id* id) {
  using Record = typename Db::Record;
  if (lookUp<Record>(
          [name](Record* r, char* b, size_t n, Record** f) { return Db::byName(name, r, b, n, f); },
          [id](const Record& found) { *id = Db::idOf(found); })) {
    return true;
  }
  // A decimal id that has no name.
  if (!*name) return false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  errno = 0;
  unsigned long parsed = std::strtoul(name, nullptr, 10);
  if (errno != 0 || parsed >= 0xffffffffUL) return false;
  *id = static_cast<typename Db::Id>(parsed);
  return true;
}

}  // namespace

std::string Names::user(uid_t uid) { return nameOf<Users>(uid); }
std::string Names::group(gid_t gid) { return nameOf<Groups>(gid); }
bool Names::userId(const char* name, uid_t* uid) { return idOf<Users>(name, uid); }
bool Names::groupId(const char* name, gid_t* gid) { return idOf<Groups>(name, gid); }

}  // namespace vzo_store
