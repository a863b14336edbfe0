/*
 * Keeps each option as text in a key-to-string map and reads it back as a typed value. Setters
 * store what std::to_string gives, or "1"/"0" for booleans, and each getter parses that text back.
 * Getters return the caller's default when a key is absent or its text does not parse; bad text
 * also prints one line on standard error. Integers go through strtoll in base 0 with per-type
 * bounds, doubles through strtod with infinities rejected, and booleans accept true/false in any
 * case or 1/0.
 */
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
void complain(const char* message, const char* type, const char* value) {
  // complain("Invalid ", "int32_t", "12x") prints "Invalid int32_t type: 12x".
  std::fprintf(stderr, "%s%s type: %s\n", message, type, value);
  std::fflush(stderr);
}

// The C library's signed 64-bit conversion in base 0, held to [min, max].
// Trailing characters, trailing blanks included, make the value invalid.
// On failure: false, after a line on standard error naming the type.
bool parseInteger(const char* text, const char* type, int64_t min, int64_t max, int64_t* out) {
  char* end = nullptr;
  // strtoll sets errno only on error, so it is reset first, or a stale ERANGE would reject a good
  // value.
  errno = 0;
  long long value = std::strtoll(text, &end, 0);
  // Rejects text with no digits or anything left over: "0x1F" gives 31 and "010" gives 8, but "12
  // " fails on its trailing blank.
  if (errno == EINVAL || (end == text && *text != '\0') || *end != '\0') {
    complain("Invalid ", type, text);
    return false;
  }
  // For int32_t, "3000000000" passes strtoll but is above INT32_MAX, so it is refused here.
  if (errno == ERANGE || value < min || value > max) {
    complain("Underflow/Overflow ", type, text);
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

// The pointer refers into the map and stays valid only until the map is next changed.
const std::string* VzoConfig::find(const std::string& key) const {
  auto it = _options.find(key);
  return it == _options.end() ? nullptr : &it->second;
}

std::string VzoConfig::getString(const std::string& key, const std::string& def) const {
  const std::string* value = find(key);
  return value ? *value : def;
}

int32_t VzoConfig::StrToInt32(const char* str, int32_t def) {
  int64_t value = 0;
  // The bounds keep the value inside int32_t, so the cast does not change it.
  return parseInteger(str, "int32_t", INT32_MIN, INT32_MAX, &value) ? static_cast<int32_t>(value)
                                                                     : def;
}

int32_t VzoConfig::getInt32(const std::string& key, int32_t def) const {
  const std::string* value = find(key);
  return value ? StrToInt32(value->c_str(), def) : def;
}

int64_t VzoConfig::getInt64(const std::string& key, int64_t def) const {
  const std::string* text = find(key);
  int64_t value = 0;
  if (!text || !parseInteger(text->c_str(), "int64_t", INT64_MIN, INT64_MAX, &value)) return def;
  return value;
}

double VzoConfig::getDouble(const std::string& key, double def) const {
  const std::string* stored = find(key);
  if (!stored) return def;
  const char* text = stored->c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno == EINVAL || (end == text && *text != '\0') || *end != '\0') {
    complain("Invalid ", "double", text);
    return def;
  }
  // ERANGE also covers tiny values such as "1e-400", and isinf catches text like "inf" that strtod
  // accepts without setting ERANGE.
  if (errno == ERANGE || std::isinf(value)) {
    complain("Underflow/Overflow ", "double", text);
    return def;
  }
  return value;
}

bool VzoConfig::getBool(const std::string& key, bool def) const {
  const std::string* stored = find(key);
  if (!stored) return def;
  const char* text = stored->c_str();
  // "TRUE" matches, while "1" and "0" must match exactly, so "yes" or " 1" falls through to the
  // default.
  if (strcasecmp(text, "true") == 0 || std::string_view(text) == "1") return true;
  if (strcasecmp(text, "false") == 0 || std::string_view(text) == "0") return false;
  complain("Invalid ", "bool", text);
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
  // "1" and "0" are the forms that getBool accepts.
  _options[key] = val ? "1" : "0";
}

bool VzoConfig::contains(const std::string& key) const { return find(key) != nullptr; }
