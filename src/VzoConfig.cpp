#include "VzoConfig.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <strings.h>

namespace {

// One line on standard error: the message, then the value as stored.
void complain(const char* message, const std::string& value) {
  std::fprintf(stderr, "%s%s\n", message, value.c_str());
  std::fflush(stderr);
}

enum class Parse { kOk, kInvalid, kRange };

// The C library's signed 64-bit conversion in base 0; trailing characters,
// trailing blanks included, make the value invalid.
Parse parseInt64(const char* text, int64_t* out) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 0);
  if (errno == EINVAL || (end == text && *text != '\0') || *end != '\0') return Parse::kInvalid;
  if (errno == ERANGE) return Parse::kRange;
  *out = value;
  return Parse::kOk;
}

}  // namespace

std::string VzoConfig::getString(const std::string& key, const std::string& def) const {
  auto it = _options.find(key);
  return it == _options.end() ? def : it->second;
}

int32_t VzoConfig::StrToInt32(const char* str, int32_t def) {
  int64_t value = 0;
  switch (parseInt64(str, &value)) {
    case Parse::kInvalid:
      complain("Invalid int32_t type: ", str);
      return def;
    case Parse::kRange:
      complain("Underflow/Overflow int32_t type: ", str);
      return def;
    case Parse::kOk:
      break;
  }
  if (value < INT32_MIN || value > INT32_MAX) {
    complain("Underflow/Overflow int32_t type: ", str);
    return def;
  }
  return static_cast<int32_t>(value);
}

int32_t VzoConfig::getInt32(const std::string& key, int32_t def) const {
  auto it = _options.find(key);
  if (it == _options.end()) return def;
  return StrToInt32(it->second.c_str(), def);
}

int64_t VzoConfig::getInt64(const std::string& key, int64_t def) const {
  auto it = _options.find(key);
  if (it == _options.end()) return def;
  const char* text = it->second.c_str();
  int64_t value = 0;
  switch (parseInt64(text, &value)) {
    case Parse::kInvalid:
      complain("Invalid int64_t type: ", text);
      return def;
    case Parse::kRange:
      complain("Underflow/Overflow int64_t type: ", text);
      return def;
    case Parse::kOk:
      break;
  }
  return value;
}

double VzoConfig::getDouble(const std::string& key, double def) const {
  auto it = _options.find(key);
  if (it == _options.end()) return def;
  const char* text = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno == EINVAL || (end == text && *text != '\0') || *end != '\0') {
    complain("Invalid double type: ", text);
    return def;
  }
  if (errno == ERANGE || std::isinf(value)) {
    complain("Underflow/Overflow double type: ", text);
    return def;
  }
  return value;
}

bool VzoConfig::getBool(const std::string& key, bool def) const {
  auto it = _options.find(key);
  if (it == _options.end()) return def;
  const char* text = it->second.c_str();
  if (strcasecmp(text, "true") == 0 || std::string_view(text) == "1") return true;
  if (strcasecmp(text, "false") == 0 || std::string_view(text) == "0") return false;
  complain("Invalid bool type: ", text);
  return def;
}

void VzoConfig::setString(const std::string& key, const std::string& val) {
  _options[key] = val;
}

void VzoConfig::setInt32(const std::string& key, int32_t val) {
  _options[key] = std::to_string(val);
}

void VzoConfig::setInt64(const std::string& key, int64_t val) {
  _options[key] = std::to_string(val);
}

void VzoConfig::setDouble(const std::string& key, double val) {
  // std::to_string(double) writes as printf("%f") does.
  _options[key] = std::to_string(val);
}

void VzoConfig::setBool(const std::string& key, bool val) {
  _options[key] = val ? "1" : "0";
}

bool VzoConfig::contains(const std::string& key) const {
  return _options.find(key) != _options.end();
}
