// User and group names, looked up through the system's databases and
// remembered for the life of the process. Ids without a name show as digits.
#ifndef VZO_STORE_NAMES_H
#define VZO_STORE_NAMES_H

#include <sys/types.h>

#include <string>

namespace vzo_store {

class Names {
 public:
  static std::string user(uid_t uid);
  static std::string group(gid_t gid);
  // The id of a user or group name, or of a decimal id. False when unknown.
  static bool userId(const char* name, uid_t* uid);
  static bool groupId(const char* name, gid_t* gid);
};

// A one-entry memo in front of Names, for loops over many entries that
// mostly share an owner.
class NameMemo {
 public:
  const std::string& user(uid_t uid) { return _user.get(uid, Names::user); }
  const std::string& group(gid_t gid) { return _group.get(gid, Names::group); }

 private:
  template <typename Id>
  struct Last {
    const std::string& get(Id wanted, std::string (*look)(Id)) {
      if (!known || wanted != id) {
        name = look(wanted);
        id = wanted;
        known = true;
      }
      return name;
    }
    bool known = false;
    Id id{};
    std::string name;
  };
  Last<uid_t> _user;
  Last<gid_t> _group;
};

}  // namespace vzo_store

#endif  // VZO_STORE_NAMES_H
