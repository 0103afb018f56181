/*
 * Hands content already in memory to replaceFile as a single write.
 */
#include "file_replacement.h"

Error replaceFileWith(const std::string& path, FileAccess access, std::string_view content) {
  return replaceFile(path, access, [content](ContentSink& file) { file.write(content); });
}
