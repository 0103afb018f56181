#include "request.h"

#include "actions.h"
#include "quote.h"

namespace {

// The most words either command form takes.
constexpr size_t kMaxWords = 4;

std::string joinedActions() {
  std::string text;
  for (const std::string& action : validActions())
    text += (text.empty() ? "" : ", ") + action;
  return text;
}

}  // namespace

const std::vector<std::string>& validActions() {
  static const std::vector<std::string> actions = [] {
    std::vector<std::string> names;
    for (const ModuleAction& action : moduleActions())
      names.emplace_back(action.name);
    return names;
  }();
  return actions;
}

bool validAction(std::string_view action) { return findAction(action) != nullptr; }

Error usageError() {
  return "usage: qlane [application] [action] [module]\n"
         "       qlane [application] run [script] [module]";
}

// The checks run in a fixed order: the word count, then the action's name,
// then the form of "run". A misspelt action is therefore reported before a
// missing script, and too many words before anything else.
RequestOrError parseRequest(const std::vector<std::string>& args) {
  cliRequest request;
  if (args.empty())
    return {request, std::nullopt};
  if (args.size() > kMaxWords)
    return {{}, usageError()};

  request.application = args[0];
  if (args.size() >= 2)
    request.action = args[1];
  if (!validAction(request.action))
    return {{}, "unknown action " + quote(request.action) + "; valid actions: " +
                    joinedActions()};

  if (request.action == "run") {
    if (args.size() < 3)
      return {{}, "usage: qlane [application] run [script] [module]"};
    request.script = args[2];
    if (args.size() == 4)
      request.module = args[3];
  } else if (args.size() >= 3) {
    // A fourth word after the module is accepted and has no effect.
    request.module = args[2];
  }
  return {request, std::nullopt};
}
