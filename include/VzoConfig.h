// VzoConfig: the typed key/value store behind a Python Config.
#ifndef VZO_CONFIG_H
#define VZO_CONFIG_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Keys and values are byte strings, kept in byte-wise key order. Typed
// setters store text ("%f" for doubles, "1"/"0" for truth values); typed
// getters parse it back and never fail: a missing key gives the default
// silently, a value that does not parse gives the default after one line on
// standard error. No lock: callers serialise (they hold the interpreter lock).
class VzoConfig {
 public:
  using Options = std::map<std::string, std::string>;

  VzoConfig() = default;
  explicit VzoConfig(const Options& options) : _options(options) {}
  virtual ~VzoConfig() = default;

  std::string getString(const std::string& key, const std::string& def) const;
  int32_t getInt32(const std::string& key, int32_t def) const;
  int64_t getInt64(const std::string& key, int64_t def) const;
  double getDouble(const std::string& key, double def) const;
  bool getBool(const std::string& key, bool def) const;

  void setString(const std::string& key, const std::string& val);
  void setInt32(const std::string& key, int32_t val);
  void setInt64(const std::string& key, int64_t val);
  void setDouble(const std::string& key, double val);
  void setBool(const std::string& key, bool val);

  bool contains(const std::string& key) const;
  // A copy of every entry, in key order.
  Options getAll() const { return _options; }

  // Parses a NUL-terminated text as a 32-bit integer (base 0); def when it
  // does not parse or is out of range, after a line on standard error.
  static int32_t StrToInt32(const char* str, int32_t def);

 private:
  // The stored value of key, or null.
  const std::string* find(const std::string& key) const;

  Options _options;
};

using VzoConfigPtr = std::shared_ptr<VzoConfig>;

#endif  // VZO_CONFIG_H
