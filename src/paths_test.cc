/*
 * Checks the path functions on literal text alone, with no files behind the paths. Each platform
 * compiles its own set, because separators and volumes differ: the Windows cases mostly show where
 * the volume ends and that it survives cleaning, joining and splitting.
 */
#include "paths.h"

#include <gtest/gtest.h>

namespace {

#ifndef _WIN32
TEST(PathsTest, CleanPathIsLexical) {
  // In "a/b/../../.." the first two ".." use up b and a, so the third has nothing to remove and
  // stays; in "/../a" the root swallows it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},          {"a//b", "a/b"},     {"./a/./b/", "a/b"}, {"a/../b", "b"},
      {"../a", "../a"},   {"/../a", "/a"},     {"a/b/../../..", ".."}, {"/", "/"},
      {"//x//", "/x"},    {"a/b/c/../d", "a/b/d"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(cleanPath(input), expected) << input;
}

TEST(PathsTest, JoinSkipsEmptyPartsAndCleans) {
  EXPECT_EQ(joinPath({"/base", "config"}), "/base/config");
  EXPECT_EQ(joinPath({".", "config"}), "config");
  // Cleaning runs on the joined text, "/m/run/../x", so a later part can climb out of an earlier
  // one.
  EXPECT_EQ(joinPath({"/m", "run", "../x"}), "/m/x");
  EXPECT_EQ(joinPath({"", "a", ""}), "a");
  // Stays empty, where cleanPath turns empty text into ".".
  EXPECT_EQ(joinPath({"", ""}), "");
}

TEST(PathsTest, LastElementAndFolderPart) {
  EXPECT_EQ(lastElement("/a/b/"), "b");
  EXPECT_EQ(lastElement("name"), "name");
  EXPECT_EQ(lastElement("/"), "/");
  EXPECT_EQ(folderPart("/opt/qlane/qlane"), "/opt/qlane");
  EXPECT_EQ(folderPart("/qlane"), "/");
  EXPECT_EQ(folderPart("qlane"), ".");
}
#else
TEST(PathsTest, CleanPathKeepsTheVolumeAndUsesBackslashes) {
  // A drive alone gets a dot, but a share alone is complete. In "c:/x/../.." the second ".." stops
  // at the drive's root, and the letter keeps its case.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"a//b", "a\\b"},
      {"./a/.\\b\\", "a\\b"},
      {"a\\..\\b", "b"},
      {"..\\a", "..\\a"},
      {"\\..\\a", "\\a"},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"c:/x/../..", "c:\\"},
      {"C:a\\..", "C:."},
      {"C:..\\a", "C:..\\a"},
      {"//server/share", "\\\\server\\share"},
      {"\\\\server\\share\\a\\..\\..", "\\\\server\\share\\"},
      {"\\\\\\x", "\\x"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(cleanPath(input), expected) << input;
}

TEST(PathsTest, JoinUsesBackslashesAndKeepsBareDrivesRelative) {
  EXPECT_EQ(joinPath({"C:\\base", "config"}), "C:\\base\\config");
  EXPECT_EQ(joinPath({"C:/base/", "config", "app"}), "C:\\base\\config\\app");
  EXPECT_EQ(joinPath({".", "config"}), "config");
  EXPECT_EQ(joinPath({"C:", "config"}), "C:config");
  EXPECT_EQ(joinPath({"\\\\srv\\tools", "config"}), "\\\\srv\\tools\\config");
  EXPECT_EQ(joinPath({"", ""}), "");
}

TEST(PathsTest, LastElementAndFolderPartStopAtTheVolume) {
  EXPECT_EQ(lastElement("C:\\a\\b\\"), "b");
  EXPECT_EQ(lastElement("C:/a/b"), "b");
  // Once the volume is set aside only the root separator is left, and that is the answer.
  EXPECT_EQ(lastElement("C:\\"), "\\");
  EXPECT_EQ(lastElement("C:"), ".");
  EXPECT_EQ(folderPart("C:\\Program Files\\qlane\\qlane.exe"), "C:\\Program Files\\qlane");
  EXPECT_EQ(folderPart("C:\\qlane.exe"), "C:\\");
  EXPECT_EQ(folderPart("C:qlane.exe"), "C:.");
  // The separator after the share belongs to the folder, so the share's root keeps it.
  EXPECT_EQ(folderPart("\\\\srv\\tools\\qlane.exe"), "\\\\srv\\tools\\");
  EXPECT_EQ(folderPart("qlane.exe"), ".");
}
#endif

}  // namespace
