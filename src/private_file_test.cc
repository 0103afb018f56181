/*
 * Runs writePrivateFile against real temporary folders and looks at what is left on disk: the
 * content, the mode on POSIX systems and the names in the folder. The failure cases cover the
 * first and last steps, creating the new file and renaming it.
 */
#include "private_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "disk.h"
#include "testkit.h"

#ifdef _WIN32
#include <windows.h>

#include "win32_text.h"
#endif

namespace {

#ifdef _WIN32
// In the system's own words, which Wine words its own way.
const std::string kMissingFolderCause = systemMessage(ERROR_PATH_NOT_FOUND);
#else
const std::string kMissingFolderCause = "No such file or directory";
#endif

// The names in `folder`, to show that no temporary file stays behind.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> found;
  for (const FolderEntry& entry : listFolder(folder).entries)
    found.push_back(entry.name);
  return found;
}

TEST(PrivateFileTest, ReplacesAFileWholeAndLeavesNothingElse) {
  TempFolder folder;
  // Far longer than the new content, so old bytes left behind would show.
  const std::string path = folder.write("record.json", std::string(100000, 'x'));
  ASSERT_EQ(writePrivateFile(path, "{}\n"), std::nullopt);
  EXPECT_EQ(readWholeFile(path), "{}\n");
  EXPECT_EQ(names(folder.path()), std::vector<std::string>{"record.json"});
}

#ifndef _WIN32
TEST(PrivateFileTest, OnlyTheOwnerMayReadOrWrite) {
  TempFolder folder;
  const std::string path = folder.write("record.json", "old", 0644);
  // With no umask to strip bits, 0600 must come from the function itself. The umask belongs to the
  // whole process, so it is put back before an assertion can leave the test.
  const mode_t old = ::umask(0);
  Error error = writePrivateFile(path, "new");
  ::umask(old);
  ASSERT_EQ(error, std::nullopt);
  struct stat status;
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}
#endif

TEST(PrivateFileTest, FailureNamesTheFileAndLeavesTheFolderAsItWas) {
  TempFolder folder;
  const std::string existingFolder = folder.folder("taken/inside");
  folder.write("taken/inside/keep", "kept");
  const std::string missing = folder.at("missing/record.json");
  // The new file would lie in the same missing folder, so creating it fails; the message gives the
  // requested path, not the temporary name.
  ASSERT_EQ(writePrivateFile(missing, "{}"), "create " + missing + ": " + kMissingFolderCause);

  // A folder cannot be replaced by a file: the new file must go again.
  Error error = writePrivateFile(existingFolder, "{}");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("replace " + existingFolder + ": ", 0), 0u) << *error;
  // Lists the parent, since the temporary file is made beside the target, not inside it.
  EXPECT_EQ(names(folder.path() + "/taken"), std::vector<std::string>{"inside"});
  EXPECT_EQ(readWholeFile(existingFolder + "/keep"), "kept");
}

}  // namespace
