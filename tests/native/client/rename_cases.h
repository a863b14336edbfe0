// How rename and renameAsync make room for their destination: one table of
// cases that the tests of both run.
#ifndef VZO_TESTS_RENAME_CASES_H
#define VZO_TESTS_RENAME_CASES_H

#include <optional>
#include <string>
#include <vector>

#include "client_test.h"

namespace rename_cases {

using Calls = std::vector<std::string>;
using fake::Answer;

// An answer of vzo_getFileStatus: a status reporting a path as the library
// normalised it, or answer itself when there is no path. The status is made
// only when a test scripts it, since the fake forgets handles between tests.
struct Reported {
  std::optional<std::string> path;
  int32_t type = 2;
  Answer answer = fake::returns(1);

  Answer script() const {
    if (!path) return answer;
    fake::FileStatusData data;
    data.path = path;
    data.type = type;
    return fake::hands(fake::makeFileStatus(data));
  }
};

inline Reported statusOf(const std::string& path, int32_t type = 2) { return {path, type}; }
inline Reported failing(Answer answer) { return {std::nullopt, 2, std::move(answer)}; }

// How one rename is answered and what it does.
struct RenameCase {
  const char* name;
  std::string from, to;
  std::vector<Answer> exists;    // answers of vzo_exists, in order
  std::vector<Reported> statuses;  // answers of vzo_getFileStatus, in order
  std::vector<Answer> removes;   // answers of vzo_remove, in order
  int32_t code;
  std::string message;
  Calls operations;  // library operations, contexts and status reading left out

  // Scripts the fake's answers.
  void script() const {
    for (const auto& answer : exists) fake::script("exists", answer);
    for (const auto& status : statuses) fake::script("getFileStatus", status.script());
    for (const auto& answer : removes) fake::script("remove", answer);
  }
};

inline const Answer kDirectoryNotEmpty = fake::fails(3006, "Directory not empty");

inline const RenameCase kRenameCases[] = {
    {"destination missing", "/a", "/b", {fake::returns(0)}, {}, {}, 0, "",
     {"exists(/b, null)", "rename(/a, /b, null)"}},
    {"destination removed first", "/a", "/b", {}, {statusOf("/a"), statusOf("/b")}, {}, 0, "",
     {"exists(/b, null)", "getFileStatus(/a, null)", "getFileStatus(/b, null)",
      "remove(/b, 0, null)", "rename(/a, /b, null)"}},
    {"destination cannot be removed", "/a", "/b", {}, {statusOf("/a"), statusOf("/b", 1)},
     {kDirectoryNotEmpty}, 3006, "delete failed: Directory not empty",
     {"exists(/b, null)", "getFileStatus(/a, null)", "getFileStatus(/b, null)",
      "remove(/b, 0, null)"}},
    {"source missing", "/a", "/b", {}, {failing(fake::fails(3001, "no /a"))}, {}, 0, "",
     {"exists(/b, null)", "getFileStatus(/a, null)", "rename(/a, /b, null)"}},
    {"source unknown", "/a", "/b", {}, {failing(fake::fails(3003, "denied"))}, {}, 0, "",
     {"exists(/b, null)", "getFileStatus(/a, null)", "rename(/a, /b, null)"}},
    {"source reported without a path", "/a", "/b", {}, {Reported{}}, {}, 0, "",
     {"exists(/b, null)", "getFileStatus(/a, null)", "rename(/a, /b, null)"}},
    {"destination gone meanwhile", "/a", "/b", {},
     {statusOf("/a"), failing(fake::fails(3001, "no /b"))}, {}, 0, "",
     {"exists(/b, null)", "getFileStatus(/a, null)", "getFileStatus(/b, null)",
      "rename(/a, /b, null)"}},
    {"same file spelt otherwise", "/x/../a", "./a", {}, {statusOf("/a"), statusOf("/a")}, {}, 0,
     "",
     {"exists(./a, null)", "getFileStatus(/x/../a, null)",
      "getFileStatus(./a, null)", "rename(/x/../a, ./a, null)"}},
    {"same directory, one with a final slash", "/d", "/d/", {},
     {statusOf("/d", 1), statusOf("/d/", 1)}, {}, 0, "",
     {"exists(/d/, null)", "getFileStatus(/d, null)", "getFileStatus(/d/, null)",
      "rename(/d, /d/, null)"}},
    {"destination inside the source", "/d", "/d/f", {}, {statusOf("/d", 1), statusOf("/d/f")},
     {}, 0, "",
     {"exists(/d/f, null)", "getFileStatus(/d, null)", "getFileStatus(/d/f, null)",
      "rename(/d, /d/f, null)"}},
    {"a sibling sharing the source's name as a prefix", "/d", "/dd", {},
     {statusOf("/d", 1), statusOf("/dd")}, {}, 0, "",
     {"exists(/dd, null)", "getFileStatus(/d, null)", "getFileStatus(/dd, null)",
      "remove(/dd, 0, null)", "rename(/d, /dd, null)"}},
};

}  // namespace rename_cases

#endif  // VZO_TESTS_RENAME_CASES_H
