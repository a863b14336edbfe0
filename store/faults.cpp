// Parsing and applying the vzo.test.* options.
#include "faults.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "internal.h"

namespace vzo_store {

namespace {

// One row per Call, built from the same VZO_STORE_CALLS list as the enum, so kCalls[i] always
// describes Call i.
struct CallInfo {
  const char* name;
  bool truthValued;  // may be answered false by vzo.test.false
};

// Indexed by Call.
constexpr CallInfo kCalls[] = {
#define VZO_STORE_CALL_INFO(name, truthValued) {#name, truthValued},
    VZO_STORE_CALLS(VZO_STORE_CALL_INFO)
#undef VZO_STORE_CALL_INFO
};

// Keys without this prefix are not test options and are skipped by parse.
constexpr char kPrefix[] = "vzo.test.";

// Exact, case-sensitive match over the whole table; the Call is written only on success.
bool findCall(const std::string& name, Call* call) {
  for (size_t i = 0; i < static_cast<size_t>(Call::count); ++i) {
    if (name == kCalls[i].name) {
      *call = static_cast<Call>(i);
      return true;
    }
  }
  return false;
}

// A whole decimal number within [low, high].
bool parseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty()) return false;
  // strtoll sets errno only on overflow, so it is cleared first or an earlier ERANGE would reject
  // a good value.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  // "12x" fails the *end check, an out-of-range text fails through ERANGE, and a value outside
  // [low, high] is refused even when it parses.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool parseSwitch(const std::string& text, bool* on) {
  // Only the exact texts "0" and "1" are accepted; "true" or " 1" fail.
  if (text != "0" && text != "1") return false;
  *on = text == "1";
  return true;
}

bool startsWith(const std::string& text, const char* prefix, std::string* rest) {
  size_t length = std::strlen(prefix);
  if (text.compare(0, length, prefix) != 0) return false;
  *rest = text.substr(length);
  return true;
}

bool endsWith(const std::string& text, const char* suffix, std::string* head) {
  size_t length = std::strlen(suffix);
  // The head must be non-empty, so a name that is only ".after" is refused.
  if (text.size() <= length || text.compare(text.size() - length, length, suffix) != 0) {
    return false;
  }
  *head = text.substr(0, text.size() - length);
  return true;
}

}  // namespace

const char* callName(Call call) { return kCalls[static_cast<size_t>(call)].name; }

std::unique_ptr<Faults> Faults::parse(const std::map<std::string, std::string>& options,
                                      std::string* error) {
  std::unique_ptr<Faults> faults;
  // std::map iterates in key order, and the Faults object is made only on the first prefixed key,
  // so a store with none gets null.
  for (const auto& [key, value] : options) {
    std::string rest;
    if (!startsWith(key, kPrefix, &rest)) continue;
    if (!faults) faults.reset(new Faults());
    if (!faults->setOption(rest, value)) {
      *error = "bad test option " + key + "=" + value;
      return nullptr;
    }
  }
  return faults;
}

bool Faults::setOption(const std::string& key, const std::string& value) {
  std::string name;
  std::string head;
  Call call;
  int64_t number = 0;
  if (startsWith(key, "fail.", &name)) {
    // The ".after" and ".times" forms are tried before the bare name: "read.after" gives head
    // "read", while "read.later" reaches findCall as a whole and fails.
    if (endsWith(name, ".after", &head) && findCall(head, &call)) {
      return parseNumber(value, 0, INT64_MAX, &_rules[size_t(call)].after);
    }
    if (endsWith(name, ".times", &head) && findCall(head, &call)) {
      return parseNumber(value, 0, INT64_MAX, &_rules[size_t(call)].times);
    }
    if (!findCall(name, &call)) return false;
    Rule& rule = _rules[size_t(call)];
    // "5:disk gone" gives code 5 and message "disk gone"; "5" alone leaves colon npos, parses the
    // whole value and keeps the default message.
    size_t colon = value.find(':');
    if (!parseNumber(value.substr(0, colon), INT32_MIN, INT32_MAX, &number)) return false;
    rule.fails = true;
    rule.code = static_cast<int32_t>(number);
    if (colon != std::string::npos) rule.message = value.substr(colon + 1);
    return true;
  }
  if (startsWith(key, "false.", &name)) {
    // Only calls marked truthValued in VZO_STORE_CALLS accept a false rule.
    if (!findCall(name, &call) || !kCalls[size_t(call)].truthValued) return false;
    return parseSwitch(value, &_rules[size_t(call)].answersFalse);
  }
  if (startsWith(key, "delay.", &name)) {
    if (!findCall(name, &call)) return false;
    // The delay is capped at 3600 * 1000 milliseconds.
    return parseNumber(value, 0, 3600 * 1000, &_rules[size_t(call)].delayMs);
  }
  if (key == "read.max") {
    // The minimum is 1 because clampRead reads 0 as no limit.
    if (!parseNumber(value, 1, INT64_MAX, &number)) return false;
    _readMax = static_cast<size_t>(number);
    return true;
  }
  if (key == "read.zero") {
    if (!parseNumber(value, 0, INT64_MAX, &number)) return false;
    _readZero = number;
    return true;
  }
  // reportRead adds this to every positive count, so 0 and negative results are left untouched.
  if (key == "read.extra") return parseNumber(value, 0, INT32_MAX, &_readExtra);
  if (key == "walk") return parseSwitch(value, &_forceWalk);
  if (startsWith(key, "null.", &name)) {
    bool* flag = nullptr;
    if (name == "getFileStatusPath") flag = &_nullStatusPath;
    if (name == "getFileStatusUser") flag = &_nullStatusUser;
    if (name == "getFileStatusGroup") flag = &_nullStatusGroup;
    if (name == "getHandleCtxErrorMsg") flag = &_nullErrorMessage;
    if (name == "getListDirResultNextMarker") flag = &_nullNextMarker;
    if (name == "getListDirFileStatus") flag = &_nullFirstEntry;
    // A name not in this list leaves flag null, and the option is refused.
    return flag && parseSwitch(value, flag);
  }
  return false;
}

void Faults::delay(Call call) const {
  int64_t ms = _rules[size_t(call)].delayMs;
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Faults::Verdict Faults::admit(vzo_handle_ctx_s* ctx, Call call) {
  Rule& rule = _rules[size_t(call)];
  if (rule.fails) {
    // Every admission is counted, failed or not. With after 2 and times 1, calls 0 and 1 proceed,
    // call 2 fails, and call 3 proceeds because failures already stands at 1.
    int64_t seen = rule.calls.fetch_add(1);
    // failures advances only once after is reached, and never when times is negative.
    if (seen >= rule.after && (rule.times < 0 || rule.failures.fetch_add(1) < rule.times)) {
      if (ctx) ctx->fail(rule.code, rule.message);
      return Verdict::failed;
    }
  }
  // A false answer is given only when no failure was injected for this admission.
  return rule.answersFalse ? Verdict::answerFalse : Verdict::proceed;
}

bool Faults::takeZeroRead() {
  // compare_exchange_weak reloads left when it loses a race, so read.zero 3 makes exactly three
  // reads answer 0 across all threads.
  int64_t left = _readZero.load(std::memory_order_relaxed);
  while (left > 0) {
    if (_readZero.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace vzo_store
