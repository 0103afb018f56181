#include "completion.h"

#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "completion_scripts.h"
#include "config.h"
#include "options.h"
#include "runners.h"
#include "testkit.h"

namespace {

// The answer for the root command's own options.
std::string choices(const std::vector<std::string>& line, bool withDescriptions) {
  RootValues values;
  return completionChoices(line, withDescriptions, rootOptions(values));
}

// Two applications with configured names, run scripts under several
// runners, files no runner claims, and an application without modules.
class CompletionChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("config/billing/config.yml", "name: Billing\n");
    tree_.write("config/billing/api/config.yml", "name: API Gateway\n");
    tree_.write("config/billing/api/run/deploy.sh", "");
    tree_.write("config/billing/api/run/migrate.py", "");
    tree_.write("config/billing/api/run/notes.txt", "");
    tree_.folder("config/billing/api/run/folder.sh");
    tree_.write("config/billing/worker/run/deploy.sh", "");
    tree_.write("config/shop/web/run/backup.ps1", "");
    tree_.write("config/shop/web/deploy.sh", "");
    tree_.folder("config/tools");
    tree_.write("config/stray-file", "");
    baseDir = tree_.path();
    runners = {{"Shell", ".sh", "sh %v"}, {"PowerShell", "ps1", "pwsh %v"},
               {"Python", ".py", "python %v"}};
  }

  TempFolder tree_;
};

TEST_F(CompletionChoices, FollowThePositionOfTheWord) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "everything\nbilling\nBilling\nshop\ntools\n"},
      {{""}, "everything\nbilling\nBilling\nshop\ntools\n"},
      {{"b"}, "billing\n"},
      {{"B"}, "Billing\n"},
      {{"billing", ""}, "check\nstart\nstop\nrestart\nfix\nrun\n"},
      {{"billing", "st"}, "start\nstop\n"},
      {{"billing", "check", ""}, "api\nAPI Gateway\nworker\n"},
      {{" BILLING ", "fix", "A"}, "API Gateway\n"},
      {{"everything", "stop", ""}, ""},
      {{"tools", "start", ""}, ""},
      {{"nosuch", "check", ""}, ""},
      {{"billing", "run", ""}, "deploy\nmigrate\n"},
      {{"everything", "run", ""}, "deploy\nmigrate\nbackup\n"},
      {{"everything", "run", "deploy", ""}, ""},
      {{"shop", "run", "b"}, "backup\n"},
      {{"billing", "run", "deploy", "w"}, "worker\n"},
      {{"billing", "run", "deploy", "api", ""}, ""},
      {{"billing", "check", "api", ""}, ""},
      {{"completion", ""}, "bash\nfish\npowershell\nzsh\n"},
      {{"completion", "bash", ""}, ""},
      // Only a first word the command line would take for the command counts.
      {{"--", "completion", ""}, "check\nstart\nstop\nrestart\nfix\nrun\n"},
      {{"-h", "completion", ""}, "check\nstart\nstop\nrestart\nfix\nrun\n"},
      {{"--silent", "completion", "f"}, "fish\n"},
  };
  for (const auto& [line, answer] : cases)
    EXPECT_EQ(choices(line, false), answer) << ::testing::PrintToString(line);
}

TEST_F(CompletionChoices, OffersOptionsAfterADashAndSkipsThemElsewhere) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-"}, "--help\n--list\n--list-runners\n--silent\n--verbose\n"},
      {{"billing", "--l"}, "--list\n--list-runners\n"},
      {{"--silent", "billing", "--verbose", "c"}, "check\n"},
      {{"--", "billing", ""}, "check\nstart\nstop\nrestart\nfix\nrun\n"},
      {{"--", "-"}, ""},
  };
  for (const auto& [line, answer] : cases)
    EXPECT_EQ(choices(line, false), answer) << ::testing::PrintToString(line);
}

TEST_F(CompletionChoices, DescribeEachChoiceOnRequest) {
  EXPECT_EQ(choices({"billing", "check", "a"}, true),
            "api\tmodule of Billing: API Gateway (api)\n");
  EXPECT_EQ(choices({"--verb"}, true), "--verbose\tenable debug output\n");
  EXPECT_EQ(choices({"s"}, true), "shop\tapplication shop\n");
}

// Configured names are free text: each line of the answer must still be
// one choice and one description.
TEST(CompletionAnswer, HoldsOneChoiceALine) {
  TempFolder tree;
  const std::pair<std::string, std::string> cases[] = {
      {"name: |\n  Billing\n", "a\tapplication Billing  (a)\n"},
      {"name: \"API\\nGateway\"\n", "a\tapplication API Gateway (a)\n"},
      {"name: \"Web\\r\"\n", "a\tapplication Web  (a)\n"},
      {"name: \"Tab\\tbed\"\n", "a\tapplication Tab bed (a)\n"},
      {"name: \"Next\\u0085Line\"\n", "a\tapplication Next Line (a)\n"},
      // zsh and fish print a description raw: no escape sequence gets through.
      {"name: \"Red\\e[31mX\"\n", "a\tapplication Red [31mX (a)\n"},
      {"name: \"Bell\\a\\x7f\\x9b2J\"\n", "a\tapplication Bell   2J (a)\n"},
      {"name: \"Plain \u00e9\"\n", "a\tapplication Plain \u00e9 (a)\nPlain \u00e9\tapplication Plain \u00e9 (a)\n"},
  };
  baseDir = tree.path();
  for (const auto& [settings, answer] : cases) {
    tree.write("config/a/config.yml", settings);
    tree.folder("config/a/m");
    EXPECT_EQ(choices({""}, true), "everything\tall applications\n" + answer) << settings;
  }
}

TEST_F(CompletionChoices, StayQuietWithoutAConfigurationFolder) {
  baseDir = tree_.at("nowhere");
  EXPECT_EQ(choices({""}, false), "everything\n");
  EXPECT_EQ(choices({"billing", "run", ""}, false), "");
}

#ifndef _WIN32
// The listing test watches folders through inotify, which only Linux has.
// Opens of anything in the watched folders or of the folders themselves,
// as the system reports them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<std::string>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& folder : folders)
      EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0) << folder;
  }
  ~OpenWatch() { ::close(fd_); }
  bool sawOpens() const {
    char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// Completion reads the settings of the applications it shows and the
// modules of the one application it completes, nothing more.
TEST_F(CompletionChoices, ReadOnlyWhatTheAnswerNeeds) {
  struct Case {
    std::vector<std::string> line;
    std::vector<std::string> untouched;  // folders under config/
  };
  const Case cases[] = {
      {{""}, {"billing/api", "billing/worker", "shop/web"}},
      {{"sh"}, {"billing/api", "billing/worker", "shop/web"}},
      {{"shop", "check", ""}, {"billing/api", "billing/worker", "tools"}},
      {{"billing", "run", ""}, {"shop", "shop/web", "tools"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> folders;
    for (const std::string& folder : c.untouched)
      folders.push_back(tree_.at("config/" + folder));
    OpenWatch watch(folders);
    choices(c.line, true);
    EXPECT_FALSE(watch.sawOpens()) << ::testing::PrintToString(c.line);
  }
}
#endif  // _WIN32

// PowerShell reads a program's output in the console's output encoding, so
// that non-ASCII names came back garbled and completed to nothing: the
// completer makes it UTF-8 around its call alone and always puts back what
// it found.
TEST(PowerShellCompletion, ReadsTheAnswerAsUtf8AndPutsTheConsoleBack) {
  for (bool withDescriptions : {true, false}) {
    const std::string script = completionScript("powershell", withDescriptions);
    const std::string request = withDescriptions ? "__complete" : "__completeNoDesc";
    const std::string inOrder[] = {
        "    $consoleEncoding = [Console]::OutputEncoding\n",
        "    try {\n",
        // Inside the try, so that the old encoding is put back whatever
        // fails once it was read.
        "        [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)\n",
        "        & $program " + request + " @words 2>$null | ForEach-Object {\n",
        "    } finally {\n",
        "        [Console]::OutputEncoding = $consoleEncoding\n",
        "    }\n}\n",
    };
    size_t at = 0;
    for (const std::string& line : inOrder) {
      at = script.find(line, at);
      ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << script;
      at += line.size();
    }
    size_t settings = 0;
    for (at = script.find("::OutputEncoding = "); at != std::string::npos;
         at = script.find("::OutputEncoding = ", at + 1))
      ++settings;
    EXPECT_EQ(settings, 2u) << script;
  }
}

TEST(CommandWordIndex, FindsTheFirstWordThatIsNoOption) {
  const std::pair<std::vector<std::string>, std::optional<size_t>> cases[] = {
      {{}, std::nullopt},
      {{"completion"}, 0},
      {{"--silent", "-x", "completion", "bash"}, 2},
      {{"--help", "completion"}, std::nullopt},
      {{"-h", "completion", "bash"}, 2},
      {{"-hh", "completion"}, 1},
      {{"--help=true", "completion"}, 1},
      {{"--", "completion"}, std::nullopt},
      {{"", "completion"}, 0},
  };
  for (const auto& [words, index] : cases)
    EXPECT_EQ(commandWordIndex(words), index) << ::testing::PrintToString(words);
}

}  // namespace
