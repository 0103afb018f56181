// The completion scripts in the shells they are written for: each script is
// loaded into a real shell, its completion function is called on a sample
// command line, and the choices it hands the shell are compared.

#include <cstdlib>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

// Billing (folder billing) with API Gateway (folder api) and worker, shop
// with web, and tools without modules; run scripts in api and web.
class CompletionTree : public Sandbox {
 public:
  CompletionTree() {
    write("config/billing/config.yml", "name: Billing\n");
    write("config/billing/api/config.yml", "name: API Gateway\n");
    write("config/billing/api/run/deploy.py", "");
    write("config/billing/api/run/migrate.js", "");
    folder("config/billing/worker");
    write("config/shop/web/run/backup.py", "");
    folder("config/tools");
  }

  // Writes the completion script for `shell` to a file and returns its path.
  std::string script(const std::string& shell, bool descriptions = true) const {
    std::vector<std::string> args = {"completion", shell};
    if (!descriptions)
      args.push_back("--no-descriptions");
    RunResult result = run(args);
    EXPECT_EQ(result.status, 0);
    return scripts_.write("qlane." + shell + (descriptions ? "" : ".plain"), result.out);
  }

 private:
  TempFolder scripts_;
};

struct ShellCase {
  std::vector<std::string> words;  // after the program name; the last is being completed
  std::string choices;
};

// Fills COMP_WORDS and COMP_CWORD as bash does and calls the function the
// script registered, printing one COMPREPLY entry per line.
RunResult completeInBash(const std::string& script, const std::string& program,
                         const std::vector<std::string>& words) {
  std::vector<std::string> argv = {
      "/bin/bash", "--norc", "--noprofile", "-c",
      "source \"$1\"; shift; complete -p qlane >&2; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
      "__qlane_complete; ((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\"; true",
      "bash", script, program};
  argv.insert(argv.end(), words.begin(), words.end());
  return runProgram(argv);
}

TEST(CompletionShells, BashCompletesThroughTheTool) {
  CompletionTree tree;
  std::string script = tree.script("bash");
  const ShellCase cases[] = {
      {{""}, "everything\nbilling\nBilling\nshop\ntools\n"},
      {{"s"}, "shop\n"},
      {{"billing", "re"}, "restart\n"},
      {{"billing", "check", "A"}, "API\\ Gateway\n"},
      {{"billing", "check", "API\\ G"}, "API\\ Gateway\n"},
      {{"billing", "check", "'API"}, "API Gateway\n"},
      {{"'billing'", "run", ""}, "deploy\nmigrate\n"},
      {{"everything", "run", "b"}, "backup\n"},
      {{"billing", "run", "deploy", "w"}, "worker\n"},
      {{"--silent", "--l"}, "--list\n--list-runners\n"},
      {{"completion", "z"}, "zsh\n"},
      {{"billing", "check", "api", ""}, ""},
  };
  for (const ShellCase& c : cases) {
    RunResult result = completeInBash(script, tree.binary(), c.words);
    EXPECT_EQ(result.out, c.choices) << ::testing::PrintToString(c.words);
    EXPECT_EQ(result.err, "complete -F __qlane_complete qlane\n");
  }
}

// Outside a completion widget zsh has no _describe and no compdef, so the
// test supplies both: _describe prints the choices it is handed, in its
// "choice:description" form.
RunResult completeInZsh(const std::string& script, const std::string& program,
                        const std::vector<std::string>& words) {
  std::vector<std::string> argv = {
      "/usr/bin/zsh", "-f", "-c",
      "compdef() { print -r -- \"compdef $*\" >&2 }; "
      "_describe() { print -rl -- \"${(@P)${@[-1]}}\" }; "
      "source \"$1\"; shift; words=(\"$@\"); CURRENT=$#; _qlane",
      "zsh", script, program};
  argv.insert(argv.end(), words.begin(), words.end());
  return runProgram(argv);
}

TEST(CompletionShells, ZshCompletesThroughTheTool) {
  CompletionTree tree;
  std::string described = tree.script("zsh");
  std::string plain = tree.script("zsh", false);
  const ShellCase cases[] = {
      {{"b"}, "billing:application Billing\n"},
      {{"billing", "st"}, "start:start the modules\nstop:stop the modules\n"},
      {{"billing", "check", ""},
       "api:module of Billing: API Gateway (api)\n"
       "API Gateway:module of Billing: API Gateway (api)\n"
       "worker:module of Billing: worker\n"},
      {{"\"billing\"", "run", "m"}, "migrate:script of API Gateway (api)\n"},
      {{"--verb"}, "--verbose:enable debug output\n"},
  };
  for (const ShellCase& c : cases) {
    RunResult result = completeInZsh(described, tree.binary(), c.words);
    EXPECT_EQ(result.out, c.choices) << ::testing::PrintToString(c.words);
    EXPECT_EQ(result.err, "compdef _qlane qlane\n");
  }
  RunResult result = completeInZsh(plain, tree.binary(), {"billing", "check", ""});
  EXPECT_EQ(result.out, "api\nAPI Gateway\nworker\n");
}

// fish can complete a command line on request, so the script runs exactly
// as it would at the prompt; qlane is found through PATH.
TEST(CompletionShells, FishCompletesThroughTheTool) {
  CompletionTree tree;
  std::string script = tree.script("fish");
  RunOptions options;
  options.environment["PATH"] = tree.path() + ":" + std::getenv("PATH");
  RunResult result = runProgram(
      {"/usr/bin/fish", "--no-config", "-c",
       "source $argv[1]; for line in $argv[2..-1]; complete -C$line; echo ==; end", script,
       "qlane ", "qlane billing check ", "qlane 'billing' run ", "qlane shop run backup ",
       "qlane --list-r"},
      options);
  EXPECT_EQ(result.out,
            "Billing\tapplication Billing\n"
            "billing\tapplication Billing\n"
            "everything\tall applications\n"
            "shop\tapplication shop\n"
            "tools\tapplication tools\n"
            "==\n"
            "api\tmodule of Billing: API Gateway (api)\n"
            "API Gateway\tmodule of Billing: API Gateway (api)\n"
            "worker\tmodule of Billing: worker\n"
            "==\n"
            "deploy\tscript of API Gateway (api)\n"
            "migrate\tscript of API Gateway (api)\n"
            "==\n"
            "web\tmodule of shop: web\n"
            "==\n"
            "--list-runners\tlist configured script runners\n"
            "==\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
