// VzoStatus: the outcome of a client-layer operation.
#ifndef VZO_STATUS_H
#define VZO_STATUS_H

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

// A status is a cheap value: success, or a code with a message. Operations
// return one instead of throwing; callers test ok() or code().
//
// Codes: 0 success; 1000 initialisation error (message begins "init failed ");
// 3001 not found; 3005 input/output error (also the end of a file, whose
// message begins "EOF reached, "); any other code is the storage library's
// own, carried through unchanged.
class VzoStatus {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kInitError = 1000;
  static constexpr int32_t kNotFound = 3001;
  static constexpr int32_t kIOError = 3005;

  VzoStatus() = default;
  VzoStatus(int32_t errCode, const std::string& errMsg) : _errCode(errCode), _errMsg(errMsg) {}
  VzoStatus(int32_t errCode, const char* errMsg)
      : _errCode(errCode), _errMsg(errMsg ? errMsg : "") {}
  VzoStatus(const VzoStatus&) = default;
  VzoStatus(VzoStatus&&) = default;
  VzoStatus& operator=(const VzoStatus&) = default;
  VzoStatus& operator=(VzoStatus&&) = default;
  virtual ~VzoStatus() = default;

  // The message is the parts written one after another into a text stream,
  // without separators: texts unchanged, integers in decimal, truth values as
  // 1 or 0, a status as "code: <code> msg: <message>". A null C string stops
  // the message: it and every later part are left out.
  template <typename... Parts>
  static std::string concat(const Parts&... parts) {
    std::ostringstream out;
    (put(out, parts), ...);
    return out.str();
  }

  static VzoStatus OK() { return VzoStatus(); }
  template <typename... Parts>
  static VzoStatus InitError(const Parts&... parts) {
    return VzoStatus(kInitError, concat("init failed ", parts...));
  }
  template <typename... Parts>
  static VzoStatus NotFound(const Parts&... parts) {
    return VzoStatus(kNotFound, concat(parts...));
  }
  template <typename... Parts>
  static VzoStatus IOError(const Parts&... parts) {
    return VzoStatus(kIOError, concat(parts...));
  }
  template <typename... Parts>
  static VzoStatus InternalError(int32_t code, const Parts&... parts) {
    return VzoStatus(code, concat(parts...));
  }

  bool ok() const { return _errCode == kOk; }
  int32_t code() const { return _errCode; }
  const std::string& errMsg() const { return _errMsg; }

  // Accessors kept for callers of the library's own API.
  bool hasErr() const { return _errCode != kOk; }
  bool isOk() const { return ok(); }
  int32_t getErrCode() const { return _errCode; }
  const std::string& getErrMsg() const { return _errMsg; }
  void setErrCode(int32_t errCode) { _errCode = errCode; }
  void setErrMsg(const std::string& errMsg) { _errMsg = errMsg; }
  void clear() {
    _errCode = kOk;
    _errMsg.clear();
  }

 private:
  // Writes one part; a null C string fails the stream, so that it and every
  // later part are left out (streaming a null pointer itself is undefined).
  template <typename Part>
  static void put(std::ostream& out, const Part& part) {
    if constexpr (std::is_convertible_v<const Part&, const char*>) {
      const char* text = part;
      if (!text) {
        out.setstate(std::ios::badbit);
        return;
      }
      out << text;
    } else {
      out << part;
    }
  }

  uint64_t _tid = 0;
  int32_t _errCode = kOk;
  std::string _errMsg;
};

// Writes "code: <code> msg: <message>".
inline std::ostream& operator<<(std::ostream& out, const VzoStatus& status) {
  return out << "code: " << status.code() << " msg: " << status.errMsg();
}

#endif  // VZO_STATUS_H
