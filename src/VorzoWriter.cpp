// VorzoWriter: writes, flushes and closes one stream of the storage library,
// synchronously and asynchronously.
#include "VorzoWriter.h"

#include <cstdint>
#include <string>

#include "detail/async_call.h"
#include "detail/handle_call.h"

namespace {

// A write is whole or a failure.
VzoStatus writeStatus(const vzo::Reply<int64_t>& reply, size_t length, const std::string& name) {
  // A library failure is reported before the length check, with the library's own message after
  // the prefix.
  if (reply.failed()) return reply.failure("write file failed: ");
  // A short write is a failure: length 10 with 6 reported gives "wrote 6 of 10 bytes".
  if (reply.value != static_cast<int64_t>(length)) {
    return VzoStatus::IOError("write file failed: ", name, ", wrote ", reply.value, " of ", length,
                              " bytes");
  }
  return VzoStatus::OK();
}

// ---- Asynchronous records and completions ----------------------------------

struct WriteArgs {
  // Copied into the record so the completion can still name the file after writeAsync has
  // returned.
  std::string name;
  // The byte count asked for, which the completion compares with the count the library reports.
  size_t length;
  VzoStatusCallback callback;
};

// Gets back the record that writeAsync handed over through userdata and judges the result with the
// same writeStatus as the synchronous write.
void writeCallback(VzoHandleCtx_t ctx, int64_t written, void* userdata) noexcept {
  auto args = vzo::takeRecord<WriteArgs>(userdata);
  vzo::notify(args->callback,
              writeStatus(vzo::reply(vzo::OwnedCtx(ctx), written), args->length, args->name));
}

}  // namespace

// ---- VorzoWriter ----------------------------------------------------------------

VorzoWriter::VorzoWriter(std::string fname, vzo::SharedStorePtr store, VzoIOContext_t writer)
    : StreamBase(std::move(fname), std::move(store)), _writer(writer) {}

VorzoWriter::~VorzoWriter() { endOn(_writer.get()); }

VzoStatus VorzoWriter::_CheckClosed() const {
  return _is_closed ? VzoStatus::IOError("Already closed.") : VzoStatus::OK();
}

VzoStatus VorzoWriter::write(std::string_view data) {
  // A closed writer fails here without calling the library.
  VzoStatus status = _CheckClosed();
  if (!status.ok()) return status;
  // data.size() is both the request to the library and the expected count that writeStatus
  // compares against.
  return writeStatus(vzo::call(ctxFor(_writer.get()),
                               [&](VzoHandleCtx_t ctx) {
                                 return vzo_write(ctx, data.data(), data.size(), nullptr);
                               }),
                     data.size(), _name);
}

// Unlike write, there is no closed check, and data is read by the library after this returns, so
// its bytes must stay valid until the callback runs.
VzoTaskPtr VorzoWriter::writeAsync(std::string_view data, VzoStatusCallback callback) {
  return startOn(_writer.get(), WriteArgs{_name, data.size(), std::move(callback)},
                 writeCallback, [&](VzoHandleCtx_t ctx, VzoOptions_t options) {
                   return vzo_writeAsync(ctx, data.data(), data.size(), options);
                 });
}

VzoStatus VorzoWriter::flush() {
  VzoStatus status = _CheckClosed();
  if (!status.ok()) return status;
  // The library's failure is given the "flush file failed: " prefix.
  return vzo::call(ctxFor(_writer.get()),
                   [](VzoHandleCtx_t ctx) { return vzo_flush(ctx, nullptr); })
      .status("flush file failed: ");
}

VzoTaskPtr VorzoWriter::flushAsync(VzoStatusCallback callback) {
  // vzo_flushAsync is passed as the starter directly, since flush needs no arguments beyond its
  // context and options.
  return startOn(_writer.get(), vzo::DoneArgs{"flush file failed: ", nullptr, std::move(callback)},
                 vzo::doneCallback, vzo_flushAsync);
}

VzoStatus VorzoWriter::tell(int64_t* offset) {
  VzoStatus status = _CheckClosed();
  if (!status.ok()) return status;
  // tellOn fills *offset from the library.
  return tellOn(_writer.get(), offset);
}

VzoTaskPtr VorzoWriter::tellAsync(VzoInt64Callback callback) {
  return startTell(_writer.get(), std::move(callback));
}

VzoStatus VorzoWriter::close() {
  VzoStatus status = _CheckClosed();
  // A second close returns the closed error rather than reaching the library.
  if (!status.ok()) return status;
  return closeOn(_writer.get());
}

VzoTaskPtr VorzoWriter::closeAsync(VzoStatusCallback callback) {
  // There is no closed check, so this always starts a library call.
  return startClose(_writer.get(), std::move(callback));
}
