// VzoStatus: the outcome of a client-layer operation.
#ifndef VZO_STATUS_H
#define VZO_STATUS_H

#include <charconv>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

// A status is a cheap value: success, or a code with a message. Operations
// return one instead of throwing; callers test ok() or code(). The one
// exception an operation of the client layer can throw is std::bad_alloc,
// when memory is exhausted (a copy of a result, a handle the storage library
// could not make); every other failure is a status.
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

  // The message is the parts written one after another, without separators:
  // texts unchanged, integers in decimal, truth values as 1 or 0, a status as
  // "code: <code> msg: <message>", anything else as a text stream writes it.
  // A null C string stops the message: it and every later part are left out.
  template <typename... Parts>
  static std::string concat(const Parts&... parts) {
    std::string out;
    bool open = true;
    (append(out, open, parts), ...);
    return out;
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

  // A second set of accessors, for code written against these names:
  // hasErr() is !ok(), isOk() is ok(), getErrCode() is code() and getErrMsg()
  // is errMsg(); setErrCode and setErrMsg change the status in place, and
  // clear makes it a success. Nothing in this layer or the module calls them.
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
  // Appends one part while the message is open; a null C string closes it.
  // Texts, numbers and truth values are appended directly: failure messages
  // are built on hot paths (a lookup of a missing path) and a text stream
  // costs more than the rest of such a call.
  template <typename Part>
  static void append(std::string& out, bool& open, const Part& part) {
    if (!open) return;
    if constexpr (std::is_convertible_v<const Part&, const char*>) {
      const char* text = part;
      if (text) {
        out.append(text);
      } else {
        open = false;
      }
    } else if constexpr (std::is_convertible_v<const Part&, std::string_view>) {
      out.append(std::string_view(part));
    } else if constexpr (std::is_same_v<Part, bool>) {
      out.push_back(part ? '1' : '0');
    } else if constexpr (std::is_same_v<Part, char> || std::is_same_v<Part, signed char> ||
                         std::is_same_v<Part, unsigned char>) {
      out.push_back(static_cast<char>(part));  // as a stream writes a character
    } else if constexpr (std::is_integral_v<Part>) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, part).ptr;
      out.append(digits, end);
    } else if constexpr (std::is_base_of_v<VzoStatus, Part>) {
      append(out, open, "code: ");
      append(out, open, part.code());
      append(out, open, " msg: ");
      out.append(part.errMsg());
    } else {
      std::ostringstream stream;
      stream << part;
      out.append(stream.str());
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
