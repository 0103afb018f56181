/*
 * Turns the application and module names of a request into the application/module pairs to act on.
 * Applications and modules go through the same name test, and a name that matches nothing becomes
 * an error listing the names there are. The caller's records are only read: the chosen ones are
 * copied, and each copy is then shared by its targets.
 */
#include "targets.h"

#include "names.h"
#include "paths.h"
#include "quote.h"

namespace {

// The keyword for all applications; only the exact bytes count.
constexpr std::string_view kEverything = "everything";

// An entry matches by its configured name or, failing that, by the name of
// its own folder.
template <typename Entry>
bool matches(const Entry& entry, std::string_view name) {
  return sameName(entry.Name, name) || sameName(lastElement(entry.Folder), name);
}

// Returns a copy, so a caller may move out of the result without touching the list.
template <typename Entry>
std::optional<Entry> findFirst(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& entry : entries) {
    if (matches(entry, name))
      return entry;
  }
  return std::nullopt;
}

template <typename Entry>
std::string displayNames(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& entry : entries) {
    if (!text.empty())
      text += ", ";
    // "API Gateway" in folder "api" shows as "API Gateway (api)".
    text += escapeControls(displayName(entry.Name, lastElement(entry.Folder)));
  }
  return text;
}

TargetsOrError failure(std::string message) { return {{}, std::move(message)}; }

}  // namespace

std::optional<Application> findApplication(const std::vector<Application>& apps,
                                           std::string_view name) {
  return findFirst(apps, name);
}

std::optional<AppModule> findModule(const Application& app, std::string_view name) {
  return findFirst(app.AppModules, name);
}

bool applicationMatches(const Application& app, std::string_view name) {
  return matches(app, name);
}

std::string applicationNames(const std::vector<Application>& apps) {
  return displayNames(apps);
}

std::string moduleNames(const Application& app) {
  if (app.AppModules.empty())
    return "(none)";
  return displayNames(app.AppModules);
}

TargetsOrError resolveTargets(const std::vector<Application>& apps, const cliRequest& request) {
  std::vector<Application> chosen;
  // Tested before any lookup, so an application named "everything" needs another spelling, such as
  // "Everything".
  if (request.application == kEverything) {
    if (!request.module.empty())
      return failure("\"everything\" runs across all modules; omit the module argument");
    chosen = apps;
  } else {
    std::optional<Application> app = findApplication(apps, request.application);
    if (!app)
      return failure("application " + quote(request.application) +
                     " not found; available applications: " + applicationNames(apps));
    chosen.push_back(std::move(*app));
  }

  std::vector<moduleTarget> targets;
  for (Application& app : chosen) {
    // `app` is moved from here; everything below must read the record through `shared`.
    auto shared = std::make_shared<const Application>(std::move(app));
    if (request.module.empty()) {
      for (const AppModule& module : shared->AppModules)
        targets.push_back({shared, module});
      continue;
    }
    // Only a single named application gets here, since "everything" with a module was refused
    // above; a failure therefore drops no targets already collected.
    std::optional<AppModule> module = findModule(*shared, request.module);
    if (!module)
      return failure("module " + quote(request.module) + " not found in " +
                     quote(shared->Name) + "; available modules: " + moduleNames(*shared));
    targets.push_back({shared, std::move(*module)});
  }
  return {std::move(targets), std::nullopt};
}
