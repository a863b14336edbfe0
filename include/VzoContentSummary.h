// VzoContentSummary: sizes and counts of a subtree.
#ifndef VZO_CONTENT_SUMMARY_RECORD_H
#define VZO_CONTENT_SUMMARY_RECORD_H

#include <cstdint>

// The record that VzoFileSystem::getContentSummary fills through its result pointer, and that the
// asynchronous twin hands to its callback. All three counts start at 0, so an unfilled record
// reads as an empty subtree.
struct VzoContentSummary {
  int64_t fileSize = 0;
  int64_t fileCount = 0;
  int64_t dirCount = 0;

  int64_t getFileSize() const { return fileSize; }
  void setFileSize(int64_t v) { fileSize = v; }
  int64_t getFileCount() const { return fileCount; }
  void setFileCount(int64_t v) { fileCount = v; }
  int64_t getDirCount() const { return dirCount; }
  void setDirCount(int64_t v) { dirCount = v; }
};

#endif  // VZO_CONTENT_SUMMARY_RECORD_H
