// The command-line shell of the built tool: start-up, options, help, the
// listings and the completion command, compared byte for byte on both
// streams together with the exit status.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "disk.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// The completion command is not mentioned on this screen; it has help screens of its own, below.
const std::string kHelp =
    "Quorlane CLI\n"
    "\n"
    "Usage:\n"
    "  qlane [application] [action] [module] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help           help for qlane\n"
    "      --list           list configured applications and modules\n"
    "      --list-runners   list configured script runners\n"
    "      --silent         suppress all output\n"
    "      --verbose        enable debug output\n";

// What --list prints for ListingTree. API Gateway has its name from a config.yml and shows its
// folder in parentheses; worker and web have no such file and go by the folder name alone. A
// change to that tree has to be made here and in kNoApp as well.
const std::string kListing =
    "Billing\n"
    "  API Gateway (api)\n"
    "  worker\n"
    "shop\n"
    "  web\n"
    "tools\n"
    "  (no modules)\n";

// The runners listed when the base folder brings none of its own. The test with a custom runner
// puts its line in front of this text.
const std::string kRunners =
    "Windows Executable .exe\n"
    "PowerShell Script .ps1\n"
    "Python .py\n"
    "CMD Batch File .bat\n"
    "NodeJS .js\n";

// The same runners in the same order, each followed by its command. The %v is printed as written;
// no script is put in its place.
const std::string kRunnersVerbose =
    "Windows Executable .exe\n"
    "  %v\n"
    "PowerShell Script .ps1\n"
    "  powershell -NoProfile -ExecutionPolicy Bypass -File %v\n"
    "Python .py\n"
    "  python %v\n"
    "CMD Batch File .bat\n"
    "  %v\n"
    "NodeJS .js\n"
    "  node %v\n";

const std::string kCompletionHelp =
    "Print a script that lets your shell complete qlane command lines.\n"
    "\n"
    "Usage:\n"
    "  qlane completion <shell> [flags]\n"
    "\n"
    "Shells:\n"
    "  bash         completion script for bash\n"
    "  fish         completion script for fish\n"
    "  powershell   completion script for powershell\n"
    "  zsh          completion script for zsh\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for completion\n";

// Help for one shell. Unlike the screen above it lists --no-descriptions, an option that is
// unknown until a shell is named.
const std::string kBashHelp =
    "Print the completion script for bash.\n"
    "\n"
    "To load it into the current shell:\n"
    "  source <(qlane completion bash)\n"
    "\n"
    "Usage:\n"
    "  qlane completion bash [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for bash\n"
    "      --no-descriptions   disable completion descriptions\n";

// The end of the message about an unknown application, to follow the quoted word. The names are
// those of ListingTree, so it fits only tests that run in that tree.
const std::string kNoApp = "not found; available applications: Billing, shop, tools";

// One run of the tool: the arguments after the program name and what has to come back. An empty
// out or err demands that the stream stay empty.
struct Expected {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status = 0;
};

// Runs the cases in order in one sandbox, so what a run leaves on disk is there for the next; the
// test of the config folder relies on that. The checks are EXPECTs, so one failing case does not
// keep the others from running.
void expectRuns(const Sandbox& sandbox, const std::vector<Expected>& cases) {
  for (const Expected& expected : cases) {
    RunResult result = sandbox.run(expected.args);
    std::string label = ::testing::PrintToString(expected.args);
    EXPECT_EQ(result.out, expected.out) << label;
    EXPECT_EQ(result.err, expected.err) << label;
    EXPECT_EQ(result.status, expected.status) << label;
  }
}

// Billing (folder billing) with API Gateway (folder api) and worker, shop
// with web, and tools without modules.
class ListingTree : public Sandbox {
 public:
  // Because config exists before the first run, the tool has no folder to create and
  // kCreatingConfig is missing from the expected output. No module gets a script, which is why
  // `billing check` fails for both of its modules in a test below.
  ListingTree() {
    write("config/billing/config.yml", "name: Billing\n");
    write("config/billing/api/config.yml", "name: API Gateway\n");
    folder("config/billing/worker");
    folder("config/shop/web");
    folder("config/tools");
  }
};

// Help wins over listings, --silent and positional words as long as the option's last value is
// true, so `--help=false -h` still shows the screen. `--help completion` gives this general
// screen, while `completion --help`, tested further down, gives the command's own. `-hh` is the
// short option twice in one word.
TEST(CommandLine, ShowsTheHelpScreenWheneverHelpEndsUpOn) {
  ListingTree sandbox;
  std::vector<Expected> cases;
  // The rows hold arguments alone, since the outcome is the same for each. The vector type is
  // spelled out because the loop could not deduce one from nested braces.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"},
           {"-h"},
           {"-hh"},
           {"-h=1"},
           {"--help=True"},
           {"--list", "--help"},
           {"-h", "--list-runners", "--verbose"},
           {"--help", "completion"},
           {"--help", "__complete", ""},
           {"--silent", "billing", "--help", "check"},
           {"--help=false", "-h"},
           {"-test.v", "-h"},
       })
    cases.push_back({args, kHelp, "", 0});
  expectRuns(sandbox, cases);
}

// --list wins over --list-runners in either order, and words beside a listing are not looked up,
// so `nosuchapp` is no error. --silent empties both listings but leaves the status at 0, unless a
// later `--silent=F` takes it back.
TEST(CommandLine, ListsApplicationsAndRunners) {
  ListingTree sandbox;
  expectRuns(sandbox, {
                          {{"--list"}, kListing, "", 0},
                          {{"--list", "--verbose"}, kListing, "", 0},
                          {{"--list", "--list-runners"}, kListing, "", 0},
                          {{"--list-runners", "--list"}, kListing, "", 0},
                          {{"--list", "nosuchapp", "bogus", "extra", "words"}, kListing, "", 0},
                          {{"--help=false", "--list"}, kListing, "", 0},
                          {{"--silent", "--list", "--silent=F"}, kListing, "", 0},
                          {{"--list", "--silent"}, "", "", 0},
                          {{"--list-runners"}, kRunners, "", 0},
                          {{"--list-runners", "--verbose"}, kRunnersVerbose, "", 0},
                          {{"--list-runners", "--verbose=0"}, kRunners, "", 0},
                          {{"--list-runners", "--verbose", "--silent"}, "", "", 0},
                          {{"--list=false", "--list-runners", "x"}, kRunners, "", 0},
                      });
}

TEST(CommandLine, ListsCustomRunnersFirstWithTheirExtensionAsWritten) {
  Sandbox sandbox;
  // Without this folder the first run would print kCreatingConfig ahead of the listing.
  sandbox.folder("config");
  // The extension is given without a dot and has to be listed that way, although the built-in ones
  // show theirs.
  sandbox.write("runners/shell.yml", "name: Shell Script\nextension: sh\nrunner: sh %v\n");
  expectRuns(sandbox, {
                          {{"--list-runners"}, "Shell Script sh\n" + kRunners, "", 0},
                          {{"--list"}, "No apps found\n", "", 0},
                      });
}

// `completion` and `__complete` are commands only at the start: after `--` or an application they
// are ordinary words. An option does not take the next word as its value, so in `--silent false`
// the word is an application name. Errors are printed in spite of --silent, with bytes that are
// not text escaped, as in `\xff\xfe\t`.
TEST(CommandLine, HandsPositionalWordsToTheRunHandler) {
  ListingTree sandbox;
  const std::string actions = "valid actions: check, start, stop, restart, fix, run";
  // Output is compared with its colouring, so the grouping of red() matters: the two usage lines
  // are one message in one call, the three lines of a failed check are three calls.
  expectRuns(sandbox,
             {
                 {{"help"}, "", red("application \"help\" " + kNoApp), 1},
                 {{"--", "--list"}, "", red("application \"--list\" " + kNoApp), 1},
                 {{"--", "completion"}, "", red("application \"completion\" " + kNoApp), 1},
                 {{"--silent", "false"}, "", red("application \"false\" " + kNoApp), 1},
                 {{"-test.v", "-test.run=X", "-", "check"}, "", red("application \"-\" " + kNoApp), 1},
                 {{"", "--verbose"}, "", red("application \"\" " + kNoApp), 1},
                 {{"\xff\xfe\t", "--silent"}, "", red("application \"\\xff\\xfe\\t\" " + kNoApp), 1},
                 {{"billing", "--silent", "chek"}, "", red("unknown action \"chek\"; " + actions), 1},
                 {{"billing", "--silent", "check"},
                  "",
                  red("FAIL Billing/API Gateway check: check script not found") +
                      red("FAIL Billing/worker check: check script not found") +
                      red("2 of 2 action(s) failed"),
                  1},
                 {{"billing", "completion"}, "", red("unknown action \"completion\"; " + actions), 1},
                 {{"billing", "-h=0", "__complete"}, "", red("unknown action \"__complete\"; " + actions), 1},
                 {{"a", "b", "--", "c", "-d", "e"},
                  "",
                  red("usage: qlane [application] [action] [module]\n"
                      "       qlane [application] run [script] [module]"),
                  1},
             });
}

// With no applications configured the word `false` is not looked up, so it gives the same two
// lines as no word at all. `--silent false` stays silent because the word is not the option's
// value; `--silent=false` is, and as the later setting it undoes `--silent`.
TEST(CommandLine, SilentComesFromTheOptionsOnly) {
  Sandbox sandbox;
  sandbox.folder("config");
  const std::string nothing = "No apps found\nNothing to do\n";
  expectRuns(sandbox, {
                          {{}, nothing, "", 0},
                          {{"false"}, nothing, "", 0},
                          {{"--silent", "false"}, "", "", 0},
                          {{"--silent=0"}, nothing, "", 0},
                          {{"--silent", "--silent=false"}, nothing, "", 0},
                          {{"--silent=1", "--verbose"}, "", "", 0},
                      });
}

// A bad option stops the run before anything is printed on standard output, even if a good --list
// or --help came first. Long names must match in full and in case. In `-hx` the h has been taken
// already, so the message names only `-x`.
TEST(CommandLine, RejectsMalformedOptions) {
  ListingTree sandbox;
  const std::string notBoolean = " flag: not a boolean value";
  // Truth values such as 1, True, F and 0 are accepted elsewhere in these tests; `yes`, `maybe`
  // and an empty value are not. A refused value is quoted with its bytes escaped, but an unknown
  // option is repeated raw. In the last row neither word names an application or an action, and
  // the complaint is about the action: it is checked first.
  std::vector<Expected> cases = {
      {{"--version"}, "", red("unknown flag: --version"), 1},
      {{"-v"}, "", red("unknown shorthand flag: 'v' in -v"), 1},
      {{"-silent"}, "", red("unknown shorthand flag: 's' in -silent"), 1},
      {{"--Silent"}, "", red("unknown flag: --Silent"), 1},
      {{"--sil"}, "", red("unknown flag: --sil"), 1},
      {{"--force=true", "--list"}, "", red("unknown flag: --force"), 1},
      {{"--list", "--force"}, "", red("unknown flag: --force"), 1},
      {{"--help", "--bogus"}, "", red("unknown flag: --bogus"), 1},
      {{"-hx"}, "", red("unknown shorthand flag: 'x' in -x"), 1},
      {{"--verbose=maybe"}, "", red("invalid argument \"maybe\" for \"--verbose\"" + notBoolean), 1},
      {{"--list="}, "", red("invalid argument \"\" for \"--list\"" + notBoolean), 1},
      {{"-h=maybe"}, "", red("invalid argument \"maybe\" for \"-h, --help\"" + notBoolean), 1},
      {{"--help=yes"}, "", red("invalid argument \"yes\" for \"-h, --help\"" + notBoolean), 1},
      {{"---list"}, "", red("bad flag syntax: ---list"), 1},
      {{"--=x"}, "", red("bad flag syntax: --=x"), 1},
      {{"--\xff"}, "", red("unknown flag: --\xff"), 1},
      {{"-\xff"}, "", red("unknown shorthand flag: '\\xff' in -\xff"), 1},
      {{"--silent=\xff"}, "", red("invalid argument \"\\xff\" for \"--silent\"" + notBoolean), 1},
      {{"--", "x", "--bogus"}, "", red("unknown action \"--bogus\"; valid actions: check, start, stop, restart, fix, run"), 1},
  };
  expectRuns(sandbox, cases);
}

// An unknown shell shows the general completion help with status 0, but a word too many after a
// known shell is an error. The place of the help option decides whose help appears: `completion
// bash --help` gives that of bash, `completion -h bash` the general one.
TEST(CommandLine, CompletionCommandShowsHelpOrRejectsExtraWords) {
  ListingTree sandbox;
  expectRuns(sandbox,
             {
                 {{"completion"}, kCompletionHelp, "", 0},
                 {{"completion", "nosuch"}, kCompletionHelp, "", 0},
                 {{"completion", "--help"}, kCompletionHelp, "", 0},
                 {{"--silent", "completion", "--list"}, kCompletionHelp, "", 0},
                 {{"completion", "bash", "--help"}, kBashHelp, "", 0},
                 {{"completion", "-h", "bash"}, kCompletionHelp, "", 0},
                 {{"completion", "bash", "extra"},
                  "",
                  red("unknown command \"extra\" for \"qlane completion bash\""),
                  1},
                 {{"completion", "zsh", "--", "-x"},
                  "",
                  red("unknown command \"-x\" for \"qlane completion zsh\""),
                  1},
                 {{"completion", "--bogus"}, "", red("unknown flag: --bogus"), 1},
                 {{"completion", "fish", "--no-descriptions=x"},
                  "",
                  red("invalid argument \"x\" for \"--no-descriptions\" flag: not a boolean value"),
                  1},
                 {{"completion", "--no-descriptions"}, "", red("unknown flag: --no-descriptions"), 1},
             });
  // The scripts are not compared in full, only searched for the command they call back. The spaces
  // are part of the search: without them `__complete` would also be found inside
  // `__completeNoDesc`.
  for (std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    RunResult described = sandbox.run({"completion", shell, "--verbose"});
    // --no-descriptions may stand ahead of the shell's name, although without such a name it is an
    // unknown flag.
    RunResult plain = sandbox.run({"completion", "--no-descriptions", shell});
    EXPECT_EQ(described.status, 0) << shell;
    EXPECT_NE(described.out.find(" __complete "), std::string::npos) << shell;
    EXPECT_NE(plain.out.find(" __completeNoDesc "), std::string::npos) << shell;
    EXPECT_EQ(described.err + plain.err, "") << shell;
  }
}

// The same command runs twice: the first run announces and creates the folder, the second finds it
// and prints the help alone. --silent does not hold back the announcement.
TEST(StartUp, CreatesTheConfigFolderBeforeAnythingElse) {
  Sandbox sandbox;
  expectRuns(sandbox, {
                          {{"--help", "--silent"}, kCreatingConfig + kHelp, "", 0},
                          {{"--help", "--silent"}, kHelp, "", 0},
                      });
  struct stat status;
  // An ASSERT, because the checks below would read an unfilled structure if stat failed.
  ASSERT_EQ(::stat(sandbox.at("config").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The mask leaves out the file type. 0750 gives the owner full rights, the group reading and
  // entering, and others nothing; the usual umask of 022 takes no bit from it.
  EXPECT_EQ(status.st_mode & 0777, 0750u);

  // A fresh sandbox is needed, as the first one has its folder by now. Here the listing is
  // suppressed and the announcement is not.
  Sandbox silentList;
  expectRuns(silentList, {{{"--silent", "--list"}, kCreatingConfig, "", 0}});
}

// The announcement precedes the attempt, so it appears although creation fails. `--bogus` meets
// the same error as the others: the folder comes before any complaint about options.
TEST(StartUp, StopsWhenTheConfigFolderCannotBeCreated) {
  Sandbox sandbox;
  // A plain file in the folder's place makes creation fail for root too, whom missing write rights
  // would not stop. It stays there, so each of the four runs meets it.
  sandbox.write("config", "not a folder\n");
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--list"}, {"--bogus"}, {"completion", "bash"}})
    expectRuns(sandbox, {{args, kCreatingConfig, red("Failed to create config folder"), 1}});
}

// The config folder is looked for beside the file the link leads to. Both wrong candidates lie in
// `elsewhere`, beside the link and in the working folder, and the last two checks make sure that
// no config was created in either.
TEST(StartUp, TakesTheBaseFolderFromTheLinkTarget) {
  ListingTree sandbox;
  TempFolder elsewhere;
  elsewhere.link(sandbox.binary(), "bin/ql");
  RunOptions options;
  options.workingFolder = elsewhere.path();
  RunResult result = runProgram({elsewhere.at("bin/ql"), "--list"}, options);
  EXPECT_EQ(result.out, kListing);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(fs::exists(elsewhere.at("bin/config")));
  EXPECT_FALSE(fs::exists(elsewhere.at("config")));
}

TEST(StartUp, CallsItselfQlaneWhateverTheFileName) {
  ListingTree sandbox;
  // A copy and not a link, since a link would be followed back to the original file. It lies in
  // the sandbox so that the tool finds config beside it.
  fs::copy_file(sandbox.binary(), sandbox.at("tool"));
  fs::permissions(sandbox.at("tool"), static_cast<fs::perms>(0755));
  RunResult help = runProgram({sandbox.at("tool"), "-h"});
  EXPECT_EQ(help.out, kHelp);
  RunResult extra = runProgram({sandbox.at("tool"), "completion", "bash", "x"});
  EXPECT_EQ(extra.err, red("unknown command \"x\" for \"qlane completion bash\""));
}

// An executable deleted while it starts has no folder any more: the tool
// says so and works from the current folder, except as root, who would then
// read runners and scripts from whatever folder it was started in. Run as
// root, the test tries both: as root itself and as an unused user.
TEST(StartUp, FallsBackToTheCurrentFolderExceptAsRoot) {
  // `sandbox` holds just the executable that gets deleted; `current` is the working folder with
  // the applications. A listing can therefore come only from the fallback.
  Sandbox sandbox;
  ListingTree current;
  // Opens both folders to other users, as the second case runs without root's rights.
  fs::permissions(sandbox.path(), static_cast<fs::perms>(0755));
  fs::permissions(current.path(), static_cast<fs::perms>(0755));
  RunOptions options;
  options.workingFolder = current.path();
  struct Case {
    std::string asUser;  // a setpriv command that drops root's rights, or nothing
    bool root;
  };
  // An ordinary user gets the one case that falls back; root gets both.
  std::vector<Case> cases = {{"", ::geteuid() == 0}};
  if (::geteuid() == 0)
    cases.push_back({"setpriv --reuid=4242 --regid=4242 --clear-groups ", false});
  // Linux adds ` (deleted)` to the target of /proc/self/exe once the file is gone. No file has
  // that path, hence the error text.
  const std::string kMissing = "realpath /proc/self/exe: No such file or directory";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asUser);
    // Each case removes the executable, so each needs a new copy.
    fs::copy_file(QLANE_BINARY, sandbox.at("gone"), fs::copy_options::overwrite_existing);
    // Descriptor 3 keeps the file's contents alive after rm, and /proc/self/fd/3 can still be
    // executed. The descriptor has to be opened first, and `&&` ends the command if a step fails.
    // setpriv passes the open descriptor on to the tool.
    RunResult result = runProgram(
        {"/bin/sh", "-c",
         "exec 3<\"$1\" && rm \"$1\" && exec " + c.asUser + "/proc/self/fd/3 --list", "sh",
         sandbox.at("gone")},
        options);
    // As root the run ends before any output, with status 1. Otherwise the same cause is only
    // reported on standard error, and the listing follows with status 0.
    if (c.root) {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, red("Unable to determine executable folder: " + kMissing +
                                " (as root, qlane never falls back to the current directory)"));
      EXPECT_EQ(result.status, 1);
    } else {
      EXPECT_EQ(result.out, kListing);
      EXPECT_EQ(result.err,
                red("Unable to determine executable folder, falling back to current directory: " +
                    kMissing));
      EXPECT_EQ(result.status, 0);
    }
    EXPECT_FALSE(fs::exists(sandbox.at("config")));
  }
}

// Started by a program called explorer.exe, as from the desktop, the tool
// explains itself, waits five seconds and ends. A shell copied under that
// name plays the parent; "exit" keeps it from replacing itself with qlane.
TEST(StartUp, RefusesToRunFromTheDesktop) {
  // No config folder is made here, so the expected kCreatingConfig shows that this step comes
  // before the refusal.
  Sandbox sandbox;
  TempFolder desktop;
  fs::copy_file("/bin/dash", desktop.at("explorer.exe"));
  fs::permissions(desktop.at("explorer.exe"), static_cast<fs::perms>(0755));
  // A steady clock, so that setting the system time during the wait cannot upset the measurement.
  auto started = std::chrono::steady_clock::now();
  RunResult result = runProgram(
      {desktop.at("explorer.exe"), "-c", "\"$1\" --list; exit $?", "sh", sandbox.binary()});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.out, kCreatingConfig);
  // This text is expected without red(), unlike the other errors in these tests.
  EXPECT_EQ(result.err,
            "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  // The shell hands on the tool's own status through `exit $?`.
  EXPECT_EQ(result.status, 1);
  // The limit lies 100 ms below the five seconds to allow for a slightly early timer. There is no
  // upper limit, so a slow machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

// With standard output a pipe that nobody reads any more, as in
// `qlane ... | head -1` once head has gone, the tool carries on: it still
// reports on standard error and ends with its own status.
TEST(Console, CarriesOnWhenStandardOutputIsGone) {
  Sandbox sandbox;
  sandbox.folder("config/shop/web");
  // Both strings are made before the fork, so the child has just system calls left to make.
  const std::string binary = sandbox.binary();
  const std::string errors = sandbox.at("errors");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  // The reading end is closed by now, so neither process holds one and whatever the tool writes to
  // the pipe fails.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // An ignored SIGPIPE would stay ignored through exec and hide a tool that dies of it, so the
  // child sets the default back. Status 127 is reached only if exec fails, and the status check
  // below then reports it.
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    ::execl(binary.c_str(), binary.c_str(), "shop", "check", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Being killed by SIGPIPE would show here, with the signal's number.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // The module web has no check script, so the action fails and the tool's own status is 1.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Unlike the `--silent` run of `billing check` above, standard error has the Done line and no
  // FAIL line.
  EXPECT_EQ(readWholeFile(errors),
            red("Done: 0 succeeded, 1 failed") + red("1 of 1 action(s) failed"));
}

}  // namespace
