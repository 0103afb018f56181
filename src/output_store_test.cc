#include "output_store.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

// A spill file in memory that can be told to fail, and shows what was
// given back.
struct FakeFile {
  std::map<uint64_t, char> bytes;
  bool full = false;
  bool unreadable = false;
  uint64_t released = 0;
};

class FakeSpillFile : public SpillFile {
 public:
  explicit FakeSpillFile(FakeFile& file) : file_(file) {}
  bool write(uint64_t offset, std::string_view bytes) override {
    if (file_.full)
      return false;
    for (char byte : bytes)
      file_.bytes[offset++] = byte;
    return true;
  }
  bool read(uint64_t offset, char* buffer, size_t length) override {
    for (size_t i = 0; i < length; ++i) {
      auto found = file_.bytes.find(offset + i);
      if (file_.unreadable || found == file_.bytes.end())
        return false;
      buffer[i] = found->second;
    }
    return true;
  }
  void release(uint64_t offset, uint64_t length) override {
    for (uint64_t i = 0; i < length; ++i)
      file_.bytes.erase(offset + i);
    file_.released += length;
  }

 private:
  FakeFile& file_;
};

std::function<std::unique_ptr<SpillFile>()> opener(FakeFile& file) {
  return [&file] { return std::make_unique<FakeSpillFile>(file); };
}

// Two outputs growing in turn, as two running scripts do, beyond a small
// budget: each reads back exactly, the budget is never passed, and all of
// it comes back when they go.
TEST(OutputStoreTest, OutputsBeyondTheBudgetGoToTheFileAndReadBackInOrder) {
  FakeFile file;
  OutputStore store(100, opener(file));
  std::string expected[2];
  {
    Output outputs[2] = {Output(store), Output(store)};
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
      const int which = random() % 2;
      const std::string piece(random() % 30, static_cast<char>('a' + round % 26));
      outputs[which].append(piece);
      expected[which] += piece;
      EXPECT_LE(store.held(), 100u);
    }
    for (int which : {0, 1}) {
      EXPECT_EQ(outputs[which].size(), expected[which].size());
      EXPECT_EQ(outputs[which].text(), expected[which]);
    }
    EXPECT_FALSE(file.bytes.empty());
  }
  EXPECT_EQ(store.held(), 0u);
  EXPECT_TRUE(file.bytes.empty());
}

// Without a file, or once it is full, the bytes stay in memory: nothing is
// lost, and the order holds.
TEST(OutputStoreTest, BytesStayInMemoryWhenTheFileCannotTakeThem) {
  for (bool noFile : {true, false}) {
    FakeFile file;
    OutputStore store(4, noFile ? [] { return std::unique_ptr<SpillFile>(); } : opener(file));
    Output output(store);
    output.append("abc");
    output.append("defg");
    file.full = true;
    output.append("hij");
    EXPECT_EQ(output.text(), "abcdefghij") << noFile;
  }
}

// A restart's output is its stop script's and its start script's without
// their closing line breaks: cut where the content ends, in memory or in
// the file.
TEST(OutputStoreTest, CutsAtTheEndOfTheContentWhereverItLies) {
  struct Case {
    std::vector<std::string> pieces;
    std::string content;
  } cases[] = {
      {{"ok\r\n", "\n"}, "ok"},
      {{"abcd", "ef\n", "\r\n\r\n"}, "abcdef"},
      {{"ab", "cdefgh", "ij\n", "kl\n\n"}, "abcdefghij\nkl"},
      {{"\r\n", "\n"}, ""},
      {{"abc"}, "abc"},
  };
  for (const Case& c : cases) {
    FakeFile file;
    OutputStore store(3, opener(file));
    Output output(store);
    for (const std::string& piece : c.pieces)
      output.append(piece);
    Output copy = output;
    output.truncate(output.contentEnd());
    EXPECT_EQ(output.text(), c.content);
    output.append("+");
    EXPECT_EQ(output.text(), c.content + "+");
    std::string whole;
    for (const std::string& piece : c.pieces)
      whole += piece;
    EXPECT_EQ(copy.text(), whole);  // a copy keeps what it shared
    Output joined(store);
    joined.append(copy, copy.contentEnd());
    EXPECT_EQ(joined.text(), c.content);
  }
}

TEST(OutputStoreTest, AFileThatCannotBeReadBackSaysSo) {
  FakeFile file;
  OutputStore store(2, opener(file));
  Output output(store);
  output.append("ab");
  output.append("cd");
  file.unreadable = true;
  std::string seen;
  EXPECT_FALSE(output.forEachPiece([&seen](std::string_view piece) {
    seen += piece;
    return true;
  }));
  EXPECT_EQ(seen, "ab");
}

// The real file of this system: written, read back and given back.
TEST(OutputStoreTest, TheSystemsSpillFileHoldsWhatIsWritten) {
  OutputStore store(1);
  Output output(store);
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = std::to_string(i) + std::string(i % 700, 'x') + "\n";
    output.append(piece);
    expected += piece;
  }
  EXPECT_LE(store.held(), 1u);
  EXPECT_TRUE(output == expected);
}

}  // namespace
