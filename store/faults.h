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
// the vzo_ prefix.
enum class Call : uint8_t {
  init, mkdir, rename, remove, exists, setPermission, setOwner, getFileStatus, listDir,
  getContentSummary, open, read, pread, preadv, write, flush, seek, tell, getFileLength, close,
  perform, wait, cancel,
  mkdirAsync, renameAsync, removeAsync, existsAsync, getFileStatusAsync, listDirAsync,
  getContentSummaryAsync, setPermissionAsync, setOwnerAsync, readAsync, preadAsync,
  preadvAsync, writeAsync, flushAsync, seekAsync, tellAsync, getFileLengthAsync, closeAsync,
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
  size_t clampRead(size_t n) const { return readMax_ && n > readMax_ ? readMax_ : n; }
  // The count to report for count bytes delivered.
  int64_t reportRead(int64_t count) const { return count > 0 ? count + readExtra_ : count; }

  // Accessors that answer null.
  bool nullStatusPath() const { return nullStatusPath_; }
  bool nullStatusUser() const { return nullStatusUser_; }
  bool nullStatusGroup() const { return nullStatusGroup_; }
  bool nullErrorMessage() const { return nullErrorMessage_; }
  bool nullNextMarker() const { return nullNextMarker_; }
  bool nullFirstEntry() const { return nullFirstEntry_; }

  // Resolve paths by the component walk even where openat2 exists.
  bool forceWalk() const { return forceWalk_; }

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

  Rule rules_[static_cast<size_t>(Call::count)];
  size_t readMax_ = 0;
  int64_t readExtra_ = 0;
  std::atomic<int64_t> readZero_{0};
  bool nullStatusPath_ = false;
  bool nullStatusUser_ = false;
  bool nullStatusGroup_ = false;
  bool nullErrorMessage_ = false;
  bool nullNextMarker_ = false;
  bool nullFirstEntry_ = false;
  bool forceWalk_ = false;
};

}  // namespace vzo_store

#endif  // VZO_STORE_FAULTS_H
