#include "paths.h"

#include <gtest/gtest.h>

namespace {

TEST(PathsTest, CleanPathIsLexical) {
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
  EXPECT_EQ(joinPath({"/m", "run", "../x"}), "/m/x");
  EXPECT_EQ(joinPath({"", "a", ""}), "a");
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

}  // namespace
