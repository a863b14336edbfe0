// Asynchronous stream operations: the read continuation, vector reads,
// positions, writes, flushes and closes.
#include <array>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#include "VorzoReader.h"
#include "client_test.h"

namespace {

using Calls = std::vector<std::string>;
using fake::Answer;

// Each test gets one Outcome, on top of the reader, view and scratch buffer that ReaderTest
// provides.
class AsyncReaderTest : public ReaderTest {
 protected:
  Outcome _outcome;
};

// A full delivery of 16 bytes ends the read at once. The view points into scratch and no
// synchronous read follows. Later calls on the task use a new context for both store and stream.
TEST_F(AsyncReaderTest, ReadStartsOneCallOnTheStream) {
  VzoTaskPtr task = _reader->readAsync(16, &_view, _scratch, _outcome.onStatus());
  EXPECT_EQ(fake::calls(), asyncStart("createHandleCtx2(store1, io1)", "ctx3", "opt2",
                                      "setInt64Callback",
                                      "readAsync(ctx3, scratch, 16, opt2) -> call1"));
  fake::complete(fake::delivers(std::string(16, 'a')));
  EXPECT_TRUE(_outcome.status.ok());
  EXPECT_EQ(_view.data(), _scratch);
  EXPECT_EQ(_view, std::string(16, 'a'));
  EXPECT_EQ(fake::position("read("), -1);  // no further read
  // The task drives its call under a context of the store and the stream.
  fake::clearCalls();
  EXPECT_TRUE(task->wait().ok());
  EXPECT_EQ(fake::calls(), underCtx("createHandleCtx2(store1, io1)", "ctx5", "wait(ctx5, call1)"));
  fake::clearCalls();
  task.reset();
  EXPECT_EQ(fake::calls(), Calls{"freeOperationCall(call1)"});
}

// Only 4 of 16 bytes are delivered first. 12 are then read synchronously at scratch+4, which gets
// 4 bytes, and then 8 more at scratch+8, which fills the buffer. For pread, 8 bytes delivered at
// offset 100 leave 8 more to read at offset 108.
TEST_F(AsyncReaderTest, ShortDeliveriesAreFinishedWithSynchronousReadsOnTheLibrarysThread) {
  VzoTaskPtr read = _reader->readAsync(16, &_view, _scratch, _outcome.onStatus());
  fake::clearCalls();
  fake::script("read", fake::delivers("efgh"));
  fake::script("read", fake::delivers("ijklmnop"));
  fake::completeOnThread(fake::delivers("abcd"));
  EXPECT_TRUE(_outcome.status.ok());
  EXPECT_NE(_outcome.thread, std::this_thread::get_id());
  EXPECT_EQ(_view, "abcdefghijklmnop");
  EXPECT_EQ(withoutContexts(fake::calls()),
            (Calls{"callback(ctx4, 4)", "read(ctx5, scratch+4, 12, null)",
                   "read(ctx6, scratch+8, 8, null)"}));

  Outcome positional;
  fake::clearCalls();
  VzoTaskPtr pread = _reader->preadAsync(100, 16, &_view, _scratch, positional.onStatus());
  EXPECT_EQ(fake::calls()[4], "preadAsync(ctx7, scratch, 16, 100, opt3) -> call2");
  fake::clearCalls();
  fake::script("pread", fake::delivers("89abcdef"));
  fake::completeOnThread(fake::delivers("01234567"));
  EXPECT_TRUE(positional.status.ok());
  EXPECT_EQ(_view, "0123456789abcdef");
  EXPECT_EQ(withoutContexts(fake::calls()),
            (Calls{"callback(ctx8, 8)", "pread(ctx9, scratch+8, 8, 108, null)"}));
}

// The endings of a read finished by its completion: the texts and the view
// of the synchronous reads.
TEST_F(AsyncReaderTest, ReadEndsLikeTheSynchronousRead) {
  // This read claims 13 bytes while handing 12. At that point only 12 of the 16 are still wanted,
  // so the count is beyond the request.
  Answer tooMany = fake::delivers(std::string(12, 'z'));
  tooMany.value = 13;
  const struct {
    const char* name;
    std::vector<Answer> answers;  // the delivery, then the synchronous reads
    int32_t code;
    std::string message;
    std::string view;
  } cases[] = {
      {"end of file at once", {fake::returns(-1)}, 3005,
       "EOF reached, 0 bytes were read out of 16 bytes requested.", ""},
      {"end of file later", {fake::delivers("abcd"), fake::returns(-1)}, 3005,
       "EOF reached, 4 bytes were read out of 16 bytes requested.", "abcd"},
      {"negative count", {fake::delivers("abcd"), fake::returns(-5)}, 3005,
       "Failed to read, /f, expect read 16 bytes, but 4 bytes readed, last read -5 bytes",
       "abcd"},
      {"library error delivered", {fake::fails(3009, "io", 0)}, 3009,
       "failed to read /f size 16 readed 0, errmsg: io", "untouched"},
      {"library error later", {fake::delivers("abcd"), fake::fails(3009, "io", -1)}, 3009,
       "failed to read /f size 12 readed -1, errmsg: io", "untouched"},
      {"count beyond the request", {fake::delivers("abcd"), tooMany}, 3005,
       "Failed to read, /f, expect read 16 bytes, but 4 bytes readed, last read 13 bytes",
       "abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view is reset to a marker, so the cases that must not touch it can be told apart.
    _view = untouched();
    Outcome ending;
    VzoTaskPtr task = _reader->readAsync(16, &_view, _scratch, ending.onStatus());
    // The first answer is the delivery. The rest are queued for the synchronous reads, in order.
    for (size_t i = 1; i < c.answers.size(); ++i) fake::script("read", c.answers[i]);
    fake::complete(c.answers[0]);
    EXPECT_EQ(ending.status.code(), c.code);
    EXPECT_EQ(ending.status.errMsg(), c.message);
    EXPECT_EQ(_view, c.view);
    EXPECT_TRUE(guardIntact());
  }
}

// The offset reached is written signed here, unlike the synchronous pread.
TEST_F(AsyncReaderTest, PreadErrorNamesTheOffsetReachedAsASignedNumber) {
  // 8 bytes delivered from offset 100 make the next pread start at 108. That offset appears in the
  // failure message.
  VzoTaskPtr task = _reader->preadAsync(100, 16, &_view, _scratch, _outcome.onStatus());
  fake::script("pread", fake::fails(3009, "gone", -1));
  fake::complete(fake::delivers("01234567"));
  EXPECT_EQ(_outcome.status.errMsg(), "failed to read /f offset 108 size 8 readed -1, errmsg: gone");

  Outcome negative;
  // A negative offset goes to the library unchanged, and the message prints it as -8.
  task = _reader->preadAsync(-8, 16, &_view, _scratch, negative.onStatus());
  fake::complete(fake::fails(3004, "bad offset", -2));
  EXPECT_EQ(negative.status.errMsg(),
            "failed to read /f offset -8 size 16 readed -2, errmsg: bad offset");
}

// Every answer here is empty. The delivered zero counts as the first of the run, so kMaxEmptyReads
// minus one synchronous reads follow. With the callback record, the log holds exactly
// kMaxEmptyReads calls, and the failure carries no EOF text.
TEST_F(AsyncReaderTest, ContinuationGivesUpAfterARunOfEmptyAnswers) {
  VzoTaskPtr task = _reader->readAsync(16, &_view, _scratch, _outcome.onStatus());
  fake::clearCalls();
  fake::always("read", fake::returns(0));
  fake::complete(fake::returns(0));
  EXPECT_EQ(_outcome.status.code(), 3005);
  EXPECT_EQ(_outcome.status.errMsg().find("EOF"), std::string::npos);
  EXPECT_EQ(_view.size(), 0u);
  // The delivered answer counts as the first of the run.
  EXPECT_EQ(withoutContexts(fake::calls()).size(), 0u + VorzoReader::kMaxEmptyReads);
}

// A zero-length read is still started in the library. Completion with 0 succeeds, with an empty
// view at scratch.
TEST_F(AsyncReaderTest, ReadOfNothingGoesToTheLibraryAndSucceedsEmpty) {
  VzoTaskPtr task = _reader->readAsync(0, &_view, _scratch, _outcome.onStatus());
  EXPECT_EQ(fake::calls()[4], "readAsync(ctx3, scratch, 0, opt2) -> call1");
  fake::complete(fake::returns(0));
  EXPECT_TRUE(_outcome.status.ok());
  EXPECT_EQ(_view.data(), _scratch);
  EXPECT_EQ(_view.size(), 0u);
}

// Offsets go into longs1, sizes into longs2 and buffer pointers into bufs1, and the start passes
// buffers, sizes and offsets in that order. On failure, the completion reads the buffer count,
// then frees all three lists in the order shown.
TEST_F(AsyncReaderTest, VectorReadFreesItsListsOnEveryPath) {
  VzoTaskPtr task = _reader->preadvAsync({0, 100}, {4, 8}, {_scratch, _scratch + 4},
                                        _outcome.onStatus());
  Calls calls = fake::calls();
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 9),
            (Calls{"createLongs() -> longs1", "appendLong(longs1, 0)", "appendLong(longs1, 100)",
                   "createLongs() -> longs2", "appendLong(longs2, 4)", "appendLong(longs2, 8)",
                   "createFileBuffers() -> bufs1", "appendFileBuffer(bufs1, scratch)",
                   "appendFileBuffer(bufs1, scratch+4)"}));
  EXPECT_EQ(Calls(calls.begin() + 9, calls.end()),
            asyncStart("createHandleCtx2(store1, io1)", "ctx3", "opt2", "setInt64Callback",
                       "preadvAsync(ctx3, bufs1, longs2, longs1, opt2) -> call1"));
  fake::clearCalls();
  fake::complete(fake::fails(3009, "bad range", -1));
  EXPECT_EQ(_outcome.status.code(), 3009);
  EXPECT_EQ(_outcome.status.errMsg(), "failed to preadv /f ranges 2, errmsg: bad range");
  EXPECT_EQ(withoutContexts(fake::calls()),
            (Calls{"callback(ctx4, -1)", "getFileBuffersSize(bufs1)", "freeFileBuffers(bufs1)",
                   "freeLongs(longs2)", "freeLongs(longs1)"}));

  Outcome succeeded;
  task = _reader->preadvAsync({0}, {4}, {_scratch}, succeeded.onStatus());
  fake::complete(fake::returns(4));
  EXPECT_TRUE(succeeded.status.ok());
  EXPECT_EQ(fake::live(fake::Kind::kLongs), 0);
  EXPECT_EQ(fake::live(fake::Kind::kBuffers), 0);
}

// An empty callback that were called would throw inside the completion,
// which ends the process: on success, at the end of the file and on failure.
TEST_F(AsyncReaderTest, EmptyCallbacksAreNeverCalled) {
  VzoWriterPtr writer;
  ASSERT_TRUE(_fs->openWriter("/w", &writer).ok());
  Outcome silent;
  silent.silent = true;
  std::vector<VzoTaskPtr> tasks;
  for (const Answer& answer :
       {fake::delivers(std::string(16, 'a')), fake::returns(-1), fake::fails(3009, "boom", -2)}) {
    tasks.push_back(_reader->readAsync(16, &_view, _scratch, silent.onStatus()));
    tasks.push_back(_reader->preadAsync(0, 16, &_view, _scratch, silent.onStatus()));
    tasks.push_back(_reader->preadvAsync({0}, {4}, {_scratch}, silent.onStatus()));
    tasks.push_back(_reader->tellAsync(silent.onNumber()));
    tasks.push_back(_reader->seekAsync(0, silent.onNumber()));
    tasks.push_back(_reader->getFileLengthAsync(silent.onNumber()));
    tasks.push_back(writer->writeAsync("x", silent.onStatus()));
    tasks.push_back(writer->flushAsync(silent.onStatus()));
    tasks.push_back(writer->tellAsync(silent.onNumber()));
    while (fake::pending() > 0) fake::complete(answer);
  }
  tasks.push_back(_reader->closeAsync(silent.onStatus()));
  tasks.push_back(writer->closeAsync(silent.onStatus()));
  // Completions go in start order, so the reader's close fails with "busy" and the writer's close
  // succeeds. Both end closed.
  fake::complete(fake::fails(3009, "busy"));
  fake::complete(fake::returns(1));
  EXPECT_TRUE(_reader->closed());
  EXPECT_TRUE(writer->closed());
  EXPECT_EQ(tasks.size(), 29u);
  tasks.clear();
  writer.reset();
}

// ---- Numbers and closing, for readers and writers ----------------------------

TEST_F(AsyncReaderTest, NumberQueriesHandOverTheLibrarysNumberAlsoOnFailure) {
  const struct {
    std::function<VzoTaskPtr(VzoReader&, Outcome&)> start;
    const char* call;
    const char* prefix;
  } cases[] = {
      {[](VzoReader& r, Outcome& o) { return r.tellAsync(o.onNumber()); },
       "tellAsync(ctx3, opt2) -> call1", "file tell failed: "},
      {[](VzoReader& r, Outcome& o) { return r.seekAsync(42, o.onNumber()); },
       "seekAsync(ctx3, 42, opt2) -> call1", "file seek failed: "},
      {[](VzoReader& r, Outcome& o) { return r.getFileLengthAsync(o.onNumber()); },
       "getFileLengthAsync(ctx3, opt2) -> call1", "get file length failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // reopen() restarts the handle ids, so each case's start is recorded under ctx3, opt2 and
    // call1.
    reopen();
    Outcome failed;
    VzoTaskPtr task = c.start(*_reader, failed);
    EXPECT_EQ(fake::calls(), asyncStart("createHandleCtx2(store1, io1)", "ctx3", "opt2",
                                        "setInt64Callback", c.call));
    fake::complete(fake::fails(3009, "lost", -7));
    EXPECT_EQ(failed.status.code(), 3009);
    EXPECT_EQ(failed.status.errMsg(), std::string(c.prefix) + "lost");
    EXPECT_EQ(failed.number, -7);

    Outcome answered;
    task = c.start(*_reader, answered);
    fake::complete(fake::returns(42));
    EXPECT_TRUE(answered.status.ok());
    EXPECT_EQ(answered.number, 42);
  }
}

// closeAsync registers a boolean callback. The reader only counts as closed once the completion
// arrives, and a failure closes it all the same. Destroying it afterwards frees just its I/O
// context.
TEST_F(AsyncReaderTest, FailedCloseStillLeavesTheReaderClosed) {
  VzoTaskPtr task = _reader->closeAsync(_outcome.onStatus());
  EXPECT_EQ(withoutContexts(fake::calls())[1], "setBoolCallback(opt2)");
  EXPECT_FALSE(_reader->closed());
  fake::complete(fake::fails(3009, "busy", 0));
  EXPECT_EQ(_outcome.status.errMsg(), "close file failed: busy");
  EXPECT_TRUE(_reader->closed());
  fake::clearCalls();
  _reader.reset();
  EXPECT_EQ(fake::calls(), Calls{"freeIOContext(io1)"});
}

// Each of 8 readers gets 4 bytes delivered, then 4 per synchronous read, which takes three reads
// to fill 16. 4 threads complete 2 reads each, so continuations of different reads run at the same
// time.
TEST_F(AsyncReaderTest, ContinuationsOfSeveralReadsRunOnSeveralThreadsAtOnce) {
  constexpr int kReads = 8;
  std::vector<VzoReaderPtr> readers(kReads);
  std::vector<std::array<char, 16>> buffers(kReads);
  std::vector<std::string_view> views(kReads);
  std::vector<Outcome> outcomes(kReads);
  std::vector<VzoTaskPtr> tasks;
  for (int i = 0; i < kReads; ++i) {
    ASSERT_TRUE(_fs->openReader("/r" + std::to_string(i), &readers[i]).ok());
    tasks.push_back(
        readers[i]->readAsync(16, &views[i], buffers[i].data(), outcomes[i].onStatus()));
  }
  fake::always("read", fake::delivers("abcd"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kReads / 4; ++i) fake::complete(fake::delivers("abcd"));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kReads; ++i) {
    EXPECT_TRUE(outcomes[i].status.ok());
    EXPECT_EQ(views[i], "abcdabcdabcdabcd");
    EXPECT_EQ(views[i].data(), buffers[i].data());
  }
  tasks.clear();
  readers.clear();
}

// The caller polls closed() while the other thread completes the close. The loop ends only if the
// closed state set on that thread becomes visible here.
TEST_F(AsyncReaderTest, CloseCompletingOnAnotherThreadIsSeenByTheCaller) {
  VzoTaskPtr task = _reader->closeAsync(_outcome.onStatus());
  std::thread library([] { fake::complete(fake::returns(1)); });
  while (!_reader->closed()) std::this_thread::yield();
  library.join();
  EXPECT_TRUE(_outcome.status.ok());
}

// ---- Writers -----------------------------------------------------------------------

using AsyncWriterTest = WriterTest;

// A write succeeds only when the whole count is written. A count of 3 of 5 becomes a 3005 failure,
// and a library failure keeps its own message. Each completion uses one context, so the starts
// record ctx3, ctx5 and ctx7.
TEST_F(AsyncWriterTest, WriteIsWholeOrAFailure) {
  const struct {
    Answer answer;
    int32_t code;
    std::string message;
    const char* ctx;
    const char* options;
    const char* call;
  } cases[] = {
      {fake::returns(5), 0, "", "ctx3", "opt2", "writeAsync(ctx3, hello, 5, opt2) -> call1"},
      {fake::returns(3), 3005, "write file failed: /w, wrote 3 of 5 bytes", "ctx5", "opt3",
       "writeAsync(ctx5, hello, 5, opt3) -> call2"},
      {fake::fails(3009, "full", -1), 3009, "write file failed: full", "ctx7", "opt4",
       "writeAsync(ctx7, hello, 5, opt4) -> call3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Outcome outcome;
    fake::clearCalls();
    VzoTaskPtr task = _writer->writeAsync("hello", outcome.onStatus());
    EXPECT_EQ(fake::calls(), asyncStart("createHandleCtx2(store1, io1)", c.ctx, c.options,
                                        "setInt64Callback", c.call));
    fake::complete(c.answer);
    EXPECT_EQ(outcome.status.code(), c.code);
    EXPECT_EQ(outcome.status.errMsg(), c.message);
  }
}

// Once closed synchronously, the writer still starts all four asynchronous calls. They complete in
// start order: the write with 1, the flush with a failure, the tell with 9 and the close with 1.
TEST_F(AsyncWriterTest, ClosedWriterStillStartsEveryCall) {
  ASSERT_TRUE(_writer->close().ok());
  fake::clearCalls();
  Outcome outcome;
  std::vector<VzoTaskPtr> tasks = {
      _writer->writeAsync("x", outcome.onStatus()), _writer->flushAsync(outcome.onStatus()),
      _writer->tellAsync(outcome.onNumber()), _writer->closeAsync(outcome.onStatus())};
  Calls started;
  // Only the starts are kept, picked out by the "Async(" in their recorded name.
  for (const auto& call : withoutContexts(fake::calls())) {
    if (call.find("Async(") != std::string::npos) started.push_back(call);
  }
  EXPECT_EQ(started, (Calls{"writeAsync(ctx4, x, 1, opt2) -> call1",
                            "flushAsync(ctx5, opt3) -> call2", "tellAsync(ctx6, opt4) -> call3",
                            "closeAsync(ctx7, opt5) -> call4"}));
  fake::complete(fake::returns(1));
  fake::complete(fake::fails(3009, "disk"));
  EXPECT_EQ(outcome.status.errMsg(), "flush file failed: disk");
  fake::complete(fake::returns(9));
  EXPECT_EQ(outcome.number, 9);
  fake::complete(fake::returns(1));
  EXPECT_EQ(outcome.calls, 4);
}

// A failed asynchronous close still leaves the writer closed. A later synchronous write is refused
// with "Already closed.".
TEST_F(AsyncWriterTest, FailedCloseStillLeavesTheWriterClosed) {
  Outcome outcome;
  VzoTaskPtr task = _writer->closeAsync(outcome.onStatus());
  fake::complete(fake::fails(3009, "busy", 0));
  EXPECT_EQ(outcome.status.errMsg(), "close file failed: busy");
  EXPECT_TRUE(_writer->closed());
  EXPECT_EQ(_writer->write("x").errMsg(), "Already closed.");
}

}  // namespace
