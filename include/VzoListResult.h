// VzoListResult: the entries of a directory listing.
#ifndef VZO_LIST_RESULT_H
#define VZO_LIST_RESULT_H

#include <string>
#include <vector>

#include "VzoFileInfo.h"

// VzoFileSystem::listDir appends to infos and does not replace them, so reusing one record across
// calls gathers every listing in it.
struct VzoListResult {
  std::vector<VzoFileInfo> infos;
  bool truncated = false;
  std::string nextMarker;

  const std::vector<VzoFileInfo>& getFileInfos() const { return infos; }
  // Replaces the whole vector with a copy of v; any entries appended earlier are dropped.
  void setFileInfos(const std::vector<VzoFileInfo>& v) { infos = v; }
  bool isTruncated() const { return truncated; }
  void setTruncated(bool v) { truncated = v; }
  const std::string& getNextMarker() const { return nextMarker; }
  void setNextMarker(const std::string& v) { nextMarker = v; }
};

#endif  // VZO_LIST_RESULT_H
