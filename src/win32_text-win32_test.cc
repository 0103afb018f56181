#include "win32_text.h"

#include <gtest/gtest.h>

namespace {

// Windows refuses paths from 248 characters on unless they carry the
// prefix, which also turns off its cleaning; the prefixed form must be
// complete and clean.
TEST(WidePathTest, PrefixesLongPathsInTheirFullCleanForm) {
  const std::string folder(130, 'f'), file(130, 'g');
  struct Case {
    std::string path;
    std::wstring wide;
  };
  const std::wstring longFolder(130, L'f'), longFile(130, L'g');
  const Case cases[] = {
      {"C:\\short\\path.txt", L"C:\\short\\path.txt"},
      {"C:/" + folder + "/x/../" + file, L"\\\\?\\C:\\" + longFolder + L"\\" + longFile},
      {"\\\\server\\share\\" + folder + "\\" + file,
       L"\\\\?\\UNC\\server\\share\\" + longFolder + L"\\" + longFile},
      {"\\\\?\\C:\\" + folder + "\\" + file, L"\\\\?\\C:\\" + longFolder + L"\\" + longFile},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toWidePath(c.path), c.wide) << c.path;
}

// A long relative path is taken from the current folder first.
TEST(WidePathTest, MakesLongRelativePathsAbsolute) {
  const std::wstring wide = toWidePath(std::string(250, 'r'));
  ASSERT_EQ(wide.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_EQ(wide.substr(wide.size() - 251), L"\\" + std::wstring(250, L'r'));
  EXPECT_EQ(wide.find(L'/'), std::wstring::npos);
}

}  // namespace
