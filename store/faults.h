// Fault injection for tests, driven by store options whose keys begin with
// "vzo.test.". Nothing outside tests sets them; a store without such keys
// has no Faults object at all, so the hot path pays one null test.
#ifndef VZO_STORE_FAULTS_H
#define VZO_STORE_FAULTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct vzo_handle_ctx_s;

namespace vzo_store {

// The library calls that faults can be attached to, by their names without
// the vzo_ prefix, each with whether it answers a truth value (and so may be
// answered false by vzo.test.false): CALL(name, truthValued) for each.
#define VZO_STORE_CALLS(CALL)         \
  CALL(init, true)                    \
  CALL(mkdir, true)                   \
  CALL(rename, true)                  \
  CALL(remove, true)                  \
  CALL(exists, true)                  \
  CALL(setPermission, true)           \
  CALL(setOwner, true)                \
  CALL(getFileStatus, false)          \
  CALL(listDir, false)                \
  CALL(getContentSummary, false)      \
  CALL(open, false)                   \
  CALL(read, false)                   \
  CALL(pread, false)                  \
  CALL(preadv, false)                 \
  CALL(write, false)                  \
  CALL(flush, true)                   \
  CALL(seek, false)                   \
  CALL(tell, false)                   \
  CALL(getFileLength, false)          \
  CALL(close, true)                   \
  CALL(perform, true)                 \
  CALL(wait, true)                    \
  CALL(cancel, true)                  \
  CALL(mkdirAsync, true)              \
  CALL(renameAsync, true)             \
  CALL(removeAsync, true)             \
  CALL(existsAsync, true)             \
  CALL(getFileStatusAsync, false)     \
  CALL(listDirAsync, false)           \
  CALL(getContentSummaryAsync, false) \
  CALL(setPermissionAsync, true)      \
  CALL(setOwnerAsync, true)           \
  CALL(readAsync, false)              \
  CALL(preadAsync, false)             \
  CALL(preadvAsync, false)            \
  CALL(writeAsync, false)             \
  CALL(flushAsync, true)              \
  CALL(seekAsync, false)              \
  CALL(tellAsync, false)              \
  CALL(getFileLengthAsync, false)     \
  CALL(closeAsync, true)

enum class Call : uint8_t {
#define VZO_STORE_CALL_ENUMERATOR(name, truthValued) name,
  VZO_STORE_CALLS(VZO_STORE_CALL_ENUMERATOR)
#undef VZO_STORE_CALL_ENUMERATOR
  count
};

// The name of a call, as used in option keys and messages.
const char* callName(Call call);

class Faults {
 public:
  // The faults described by the vzo.test.* entries of options, or null when
  // there are none. A key or value that is not understood sets *error.
  static std::unique_ptr<Faults> parse(const std::map<std::string, std::string>& options,
                                       std::string* error);

  // Sleeps for the call's vzo.test.delay, if any.
  void delay(Call call) const;

  enum class Verdict { proceed, failed, answerFalse };
  // Applies vzo.test.fail and vzo.test.false to one call: failed sets the
  // injected code and message on ctx; answerFalse leaves code 0. Either way
  // the call returns its failure value without doing anything.
  Verdict admit(vzo_handle_ctx_s* ctx, Call call);

  // Read shaping for read and pread (and their asynchronous twins).
  // True when this read must answer 0 bytes.
  bool takeZeroRead();
  // The request cut to vzo.test.read.max.
  size_t clampRead(size_t n) const { return _readMax && n > _readMax ? _readMax : n; }
  // The count to report for count bytes delivered.
  int64_t reportRead(int64_t count) const { return count > 0 ? count + _readExtra : count; }

  // Accessors that answer null.
  bool nullStatusPath() const { return _nullStatusPath; }
  bool nullStatusUser() const { return _nullStatusUser; }
  bool nullStatusGroup() const { return _nullStatusGroup; }
  bool nullErrorMessage() const { return _nullErrorMessage; }
  bool nullNextMarker() const { return _nullNextMarker; }
  bool nullFirstEntry() const { return _nullFirstEntry; }

  // Resolve paths by the component walk even where openat2 exists.
  bool forceWalk() const { return _forceWalk; }

 private:
  struct Rule {
    bool fails = false;
    int32_t code = 0;
    std::string message = "injected failure";
    int64_t after = 0;
    int64_t times = -1;  // unlimited
    bool answersFalse = false;
    int64_t delayMs = 0;
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> failures{0};
  };

  bool setOption(const std::string& key, const std::string& value);

  Rule _rules[static_cast<size_t>(Call::count)];
  size_t _readMax = 0;
  int64_t _readExtra = 0;
  std::atomic<int64_t> _readZero{0};
  bool _nullStatusPath = false;
  bool _nullStatusUser = false;
  bool _nullStatusGroup = false;
  bool _nullErrorMessage = false;
  bool _nullNextMarker = false;
  bool _nullFirstEntry = false;
  bool _forceWalk = false;
};

}  // namespace vzo_store

#endif  // VZO_STORE_FAULTS_H
