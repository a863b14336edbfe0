// A scripted fake of the storage library for tests of the client layer.
//
// It defines every vzo_* function. Each call is recorded as one line, such as
// "mkdir(ctx2, /a, 1, 511, null)": the function's name without "vzo_", then
// its arguments (handles by name, texts as they are, numbers in decimal,
// buffers as name+offset once named with nameBuffer). A call that makes a
// handle ends with " -> <name>". Handles are named by kind and number in the
// order they were made: store1, opt1, ctx1, io1, st1, ls1, sum1, longs1,
// bufs1, call1.
//
// Calls that take a context (and vzo_createStore) answer from a script: the
// answers queued for the function with script(), in order, then the one set
// with always(), else returns(1). So do the other functions that make a
// handle without a context (createOptions, createHandleCtx1 and 2,
// createLongs, createFileBuffers): an answer of value 0 makes them answer
// null, as a library does that cannot allocate. Every handle made is
// counted; freeing one twice, freeing a listing's entry or using a freed or
// unknown handle is noted as a problem, and so is every handle still live,
// every queued answer left unused and every asynchronous call not yet
// completed: problems() lists them all (the FakeTest fixture fails a test
// on any).
//
// Asynchronous calls keep their completion function and context; the test
// delivers the completion with complete(), on its own thread or another.
// The fake is thread-safe; completions run without its lock held, so a
// completion function may call the library again.
#ifndef VZO_TESTS_FAKE_VZO_H
#define VZO_TESTS_FAKE_VZO_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vzo/vzo_api.h"

namespace fake {

// What one call answers.
struct Answer {
  int32_t code = 0;                    // the context's error code
  std::optional<std::string> message;  // the context's message; none is a null text
  // A truth value or a count; for a call that makes a handle (open, the
  // asynchronous calls, createStore), 0 makes it answer null.
  int64_t value = 1;
  void* handle = nullptr;  // the status, listing or summary handed out
  std::string data;        // bytes a read delivers into the caller's buffer
};

// Success with a truth value or a count.
Answer returns(int64_t value);
// A failure code and message; the call itself answers value.
Answer fails(int32_t code, std::optional<std::string> message, int64_t value = 0);
// A read that delivers these bytes and answers their count.
Answer delivers(const std::string& bytes);
// Success handing out a handle made with one of the make* functions.
Answer hands(void* handle);

enum class Kind { kCtx, kOptions, kStore, kStream, kStatus, kListing, kSummary, kLongs,
                  kBuffers, kCall };

// What a file status made for the fake reports; a null text is none.
struct FileStatusData {
  std::optional<std::string> path;
  std::optional<std::string> user;
  std::optional<std::string> group;
  int32_t type = 2;
  int32_t perm = 0644;
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t atime = 0;
};

// Handles for the fake to hand out; the client must free them.
VzoFileStatus_t makeFileStatus(const FileStatusData& data);
// The listing owns its entries (nullptr entries stay null).
VzoListDirResult_t makeListing(const std::vector<VzoFileStatus_t>& entries, bool truncated,
                               std::optional<std::string> nextMarker);
VzoContentSummary_t makeSummary(int64_t fileSize, int64_t fileCount, int64_t dirCount);

// Forgets everything: calls, handles, scripts, pending completions.
void reset();
void script(const std::string& function, Answer answer);
void always(const std::string& function, Answer answer);

std::vector<std::string> calls();
void clearCalls();
// Index of the first recorded call that begins with prefix, or -1.
int position(const std::string& prefix);
// Names a caller's buffer, so that pointers into it are recorded as name+offset.
void nameBuffer(const void* base, size_t size, const std::string& name);

int created(Kind kind);
int live(Kind kind);
// Empty when nothing is wrong; else one line per problem.
std::string problems();

// The options of the last store made, as the library sees them (the last
// value set for a key wins).
std::map<std::string, std::string> storeOptions();

// Asynchronous calls started and not yet completed.
size_t pending();
// Runs the completion of the oldest pending call with a fresh context that
// carries answer's code and message, and the result: answer.value as the
// truth value or count (a read first copies answer.data into its buffer, at
// most the size asked for), answer.handle for a status, listing or summary.
void complete(const Answer& answer = {});
// The same on a thread of its own, joined before it returns.
void completeOnThread(const Answer& answer = {});

}  // namespace fake

#endif  // VZO_TESTS_FAKE_VZO_H
