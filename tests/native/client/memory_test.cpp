// Handles the library could not make: its creation functions answer null
// only when memory ran out. An operation then throws std::bad_alloc (the
// module raises it as MemoryError), makes no library call with the missing
// handle and leaks nothing; the end of a stream or of a store, which cannot
// throw, goes on without it.
#include <functional>
#include <new>

#include "client_test.h"

namespace {

using Calls = std::vector<std::string>;

struct Case {
  const char* name;
  const char* maker;  // the creation function that answers null
  std::function<void(VzoFileSystem& fs, VzoReaderPtr& reader, Outcome& outcome)> action;
  bool throws;
  Calls calls;
};

TEST_F(ReaderTest, HandlesTheLibraryCouldNotMakeAreNeverUsed) {
  char scratch[8];
  std::string_view view;
  const Case cases[] = {
      {"a context for a metadata call", "createHandleCtx1",
       [](VzoFileSystem& fs, VzoReaderPtr&, Outcome&) {
         VzoFileInfo info;
         fs.getFileInfo("/d", &info);
       },
       true, {"createHandleCtx1(store1)"}},
      {"a context for a stream call", "createHandleCtx2",
       [&](VzoFileSystem&, VzoReaderPtr& reader, Outcome&) {
         reader->read(sizeof scratch, &view, scratch);
       },
       true, {"createHandleCtx2(store1, io1)"}},
      {"the lists of a vector read", "createLongs",
       [&](VzoFileSystem&, VzoReaderPtr& reader, Outcome&) {
         reader->preadv({0}, {1}, {scratch});
       },
       true, {"createHandleCtx2(store1, io1) -> ctx3", "createLongs()", "freeHandleCtx(ctx3)"}},
      {"the options of an asynchronous start", "createOptions",
       [](VzoFileSystem& fs, VzoReaderPtr&, Outcome& outcome) {
         fs.existsAsync("/d", outcome.onStatus());
       },
       true, {"createHandleCtx1(store1) -> ctx3", "createOptions()", "freeHandleCtx(ctx3)"}},
      {"the options of a connection", "createOptions",
       [](VzoFileSystem&, VzoReaderPtr&, Outcome&) {
         VzoFileSystem other;
         other.init("file:///other", "bob", nullptr);
       },
       true, {"createOptions()"}},
      {"a context to end a stream", "createHandleCtx2",
       [](VzoFileSystem&, VzoReaderPtr& reader, Outcome&) { reader.reset(); },
       false, {"createHandleCtx2(store1, io1)", "freeIOContext(io1)"}},
      {"a context to end a store", "createHandleCtx1",
       [](VzoFileSystem& fs, VzoReaderPtr& reader, Outcome&) {
         reader.reset();
         fake::clearCalls();
         fs.destroy();
       },
       false,
       {"createHandleCtx1(store1)", "destroyStore(store1)", "freeStore(store1)",
        "freeOptions(opt1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen();
    fake::script(c.maker, fake::returns(0));
    Outcome outcome;
    bool threw = false;
    try {
      c.action(*_fs, _reader, outcome);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(fake::calls(), c.calls);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_FALSE(outcome.held()) << "the callback's record was freed";
    _reader.reset();
    _fs.reset();
    EXPECT_EQ(fake::problems(), "");
  }
}

}  // namespace
