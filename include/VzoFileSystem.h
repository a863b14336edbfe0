// VzoFileSystem: one connection to a store, its metadata operations, and the
// reader, writer and task interfaces it hands out.
#ifndef VZO_FILE_SYSTEM_H
#define VZO_FILE_SYSTEM_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VzoConfig.h"
#include "VzoContentSummary.h"
#include "VzoFileInfo.h"
#include "VzoListResult.h"
#include "VzoStatus.h"
#include "vzo/vzo_data_types.h"

namespace vzo {
class SharedStore;
}

// Completion functions of asynchronous operations. They run on a thread of
// the storage library; an empty function is never called.
using VzoStatusCallback = std::function<void(const VzoStatus&)>;
using VzoInt64Callback = std::function<void(const VzoStatus&, int64_t)>;
using VzoFileInfoCallback =
    std::function<void(const VzoStatus&, std::shared_ptr<VzoFileInfo>)>;
using VzoListResultCallback =
    std::function<void(const VzoStatus&, std::shared_ptr<VzoListResult>)>;
using VzoContentSummaryCallback =
    std::function<void(const VzoStatus&, std::shared_ptr<VzoContentSummary>)>;

// The handle of one asynchronous operation. perform, wait and cancel go
// straight to the library's pending call and report only its error.
class VzoTask {
 public:
  virtual ~VzoTask() = default;
  virtual VzoStatus perform() = 0;
  virtual VzoStatus wait() = 0;
  virtual VzoStatus cancel() = 0;
};

// Empty when no operation was started.
using VzoTaskPtr = std::shared_ptr<VzoTask>;

// A remote file open for reading. Reads fill the caller's scratch buffer and
// set *result to a view into it. A read that meets the end of the file
// returns code 3005 with a message beginning "EOF reached, " and a view of
// the bytes read before the end.
class VzoReader {
 public:
  virtual ~VzoReader() = default;
  virtual bool closed() const = 0;
  // A view of the path the stream was opened with, valid while it lives.
  virtual VzoStatus name(std::string_view* result) const = 0;
  // The next n bytes; reads of one reader are serialised.
  virtual VzoStatus read(size_t n, std::string_view* result, char* scratch) = 0;
  virtual VzoTaskPtr readAsync(size_t n, std::string_view* result, char* scratch,
                               VzoStatusCallback callback) = 0;
  // n bytes at an absolute offset; the stream's position is not used.
  virtual VzoStatus pread(int64_t offset, size_t n, std::string_view* result,
                          char* scratch) = 0;
  virtual VzoTaskPtr preadAsync(int64_t offset, size_t n, std::string_view* result,
                                char* scratch, VzoStatusCallback callback) = 0;
  // Range i: lengths[i] bytes at offsets[i] into scratches[i].
  virtual VzoStatus preadv(const std::vector<int64_t>& offsets,
                           const std::vector<size_t>& lengths,
                           const std::vector<char*>& scratches) = 0;
  virtual VzoTaskPtr preadvAsync(const std::vector<int64_t>& offsets,
                                 const std::vector<size_t>& lengths,
                                 const std::vector<char*>& scratches,
                                 VzoStatusCallback callback) = 0;
  virtual VzoStatus tell(int64_t* offset) = 0;
  virtual VzoTaskPtr tellAsync(VzoInt64Callback callback) = 0;
  // Moves to an absolute offset.
  virtual VzoStatus seek(int64_t offset) = 0;
  virtual VzoTaskPtr seekAsync(int64_t offset, VzoInt64Callback callback) = 0;
  virtual VzoStatus getFileLength(int64_t* length) = 0;
  virtual VzoTaskPtr getFileLengthAsync(VzoInt64Callback callback) = 0;
  virtual VzoStatus close() = 0;
  virtual VzoTaskPtr closeAsync(VzoStatusCallback callback) = 0;
};

using VzoReaderPtr = std::unique_ptr<VzoReader>;

// A remote file open for writing. Once closed, write, flush, tell and close
// answer 3005 "Already closed." without reaching the library.
class VzoWriter {
 public:
  virtual ~VzoWriter() = default;
  virtual bool closed() const = 0;
  virtual VzoStatus name(std::string_view* result) const = 0;
  // Writes all of data, or fails.
  virtual VzoStatus write(std::string_view data) = 0;
  virtual VzoTaskPtr writeAsync(std::string_view data, VzoStatusCallback callback) = 0;
  virtual VzoStatus flush() = 0;
  virtual VzoTaskPtr flushAsync(VzoStatusCallback callback) = 0;
  virtual VzoStatus tell(int64_t* offset) = 0;
  virtual VzoTaskPtr tellAsync(VzoInt64Callback callback) = 0;
  virtual VzoStatus close() = 0;
  virtual VzoTaskPtr closeAsync(VzoStatusCallback callback) = 0;
};

using VzoWriterPtr = std::unique_ptr<VzoWriter>;

// One connection. init connects it, destroy ends it. On a connection that is
// not initialised, each synchronous operation fails with 1000 "init failed "
// except exists (see there), and each asynchronous twin returns an empty task
// and never calls its callback. Each operation, reader, writer and task holds
// a share of the connection's store, taken atomically before its first
// library call: ending or destroying the connection, from any thread, leaves
// the store to them, and it is ended or freed when the last of them goes. An
// operation that begins after the end fails as on a connection never
// initialised. Operations may run from several threads at once, each with
// its own handle context.
class VzoFileSystem {
 public:
  VzoFileSystem() = default;
  VzoFileSystem(const VzoFileSystem&) = delete;
  VzoFileSystem& operator=(const VzoFileSystem&) = delete;
  // Frees the store and options handles still held, once no stream or task
  // uses them; use destroy to end a connection in order.
  virtual ~VzoFileSystem();

  // Copies every configuration entry into the library's options (the
  // environment's OVK_ENDPOINT, OVK_ACCESS_ID and OVK_ACCESS_KEY override
  // the endpoint and credentials; logger.appender is always "file"), creates
  // the store for uri and connects it for user. A null config connects with
  // an empty configuration.
  VzoStatus init(const std::string& uri, const std::string& user, const VzoConfigPtr& config);
  // Ends the connection; always succeeds. It can be initialised again. The
  // store is ended at once, or when the last stream or task that uses it
  // goes.
  VzoStatus destroy();

  VzoStatus mkdir(const std::string& path, bool recursive);
  VzoStatus remove(const std::string& path, bool recursive);
  // Replaces an existing destination: it is removed without recursion first
  // (its removal's failure is the rename's result), but only when the
  // library reports the source and the destination is neither the source
  // nor inside it; otherwise the library's rename alone answers.
  VzoStatus rename(const std::string& oldpath, const std::string& newpath);
  // Success when the path exists; 3001 "<path> doesn't exist." when not. On a
  // connection that is not initialised, 3005 "code: 1000 msg: init failed ":
  // the init failure wrapped in an input/output error.
  VzoStatus exists(const std::string& path);
  VzoStatus getFileInfo(const std::string& path, VzoFileInfo* stat);
  // Appends the entries to result->infos.
  VzoStatus listDir(const std::string& dir, bool recursive, VzoListResult* result);
  VzoStatus getContentSummary(const std::string& dir, bool recursive,
                              VzoContentSummary* result);
  VzoStatus setPermission(const std::string& path, int16_t perm);
  // An empty user or group leaves it unchanged.
  VzoStatus setOwner(const std::string& path, const std::string& user,
                     const std::string& group);
  // On success *result holds the new stream; its previous stream is
  // destroyed. On failure *result is left as it was.
  VzoStatus openReader(const std::string& path, VzoReaderPtr* result);
  VzoStatus openWriter(const std::string& path, VzoWriterPtr* result);

  // Asynchronous twins: an empty task, and no callback, when the connection
  // is not initialised. The callback gets the twin's status and record.
  VzoTaskPtr mkdirAsync(const std::string& path, bool recursive, VzoStatusCallback callback);
  // Makes room for the rename as rename does, synchronously; when the
  // destination cannot be removed the task is empty and the callback never
  // runs.
  VzoTaskPtr renameAsync(const std::string& oldpath, const std::string& newpath,
                         VzoStatusCallback callback);
  VzoTaskPtr removeAsync(const std::string& path, bool recursive, VzoStatusCallback callback);
  VzoTaskPtr existsAsync(const std::string& path, VzoStatusCallback callback);
  VzoTaskPtr getFileInfoAsync(const std::string& path, VzoFileInfoCallback callback);
  VzoTaskPtr listDirAsync(const std::string& path, bool recursive,
                          VzoListResultCallback callback);
  VzoTaskPtr getContentSummaryAsync(const std::string& path, bool recursive,
                                    VzoContentSummaryCallback callback);
  VzoTaskPtr setPermissionAsync(const std::string& path, int16_t perm,
                                VzoStatusCallback callback);
  VzoTaskPtr setOwnerAsync(const std::string& path, const std::string& user,
                           const std::string& group, VzoStatusCallback callback);

  // (store, success) when initialised, else (null, 1000 "init failed "). The
  // name, capital G included, is the one callers use.
  // The store is not held: it is safe to use only while no destroy can run,
  // from this thread or another (a destroy may free it at once). The
  // operations of this class do not use it; they hold a share instead.
  std::pair<VzoStore_t, VzoStatus> GetVzoStore(const std::string& uri) const;
  // Copies a library file status into info; null leaves info unchanged, a
  // null text leaves its field unchanged, a directory's path gets a final "/".
  // Callers call it by this name, spelling included.
  static void covertToFileInfo(VzoFileStatus_t fileStatus, VzoFileInfo* info);

 private:
  VzoStatus getFileInfoInternal(VzoStore_t store, const std::string& path, VzoFileInfo* info);
  // A share of the store, taken atomically; empty when not initialised.
  std::shared_ptr<vzo::SharedStore> share() const;

  // The store and its options, empty until init succeeds and after destroy.
  // Read and replaced only atomically (std::atomic_load, atomic_store and
  // atomic_exchange), as destroy may run while operations take their share.
  std::shared_ptr<vzo::SharedStore> _store;
  std::atomic<bool> _inited{false};
};

using VzoFileSystemPtr = std::shared_ptr<VzoFileSystem>;

#endif  // VZO_FILE_SYSTEM_H
