#ifndef QLANE_TARGETS_H_
#define QLANE_TARGETS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"
#include "request.h"

// One application/module pair the action is carried out on. The targets own
// copies of the records read for this run; the targets of one application
// share a single copy of it, so a large application is not copied once per
// module.
struct moduleTarget {
  std::shared_ptr<const Application> app;
  AppModule module;
};

struct TargetsOrError {
  // The targets of one application are adjacent, in module order.
  std::vector<moduleTarget> targets;
  // When present, `targets` is empty.
  Error error;
};

// Picks the targets of `request` among `apps`. An empty list without an
// error is a valid answer (a named application without modules).
TargetsOrError resolveTargets(const std::vector<Application>& apps, const cliRequest& request);

// The first application (module) whose configured name or folder name is the
// same name as `name`; display names are never matched as a whole.
std::optional<Application> findApplication(const std::vector<Application>& apps,
                                           std::string_view name);
std::optional<AppModule> findModule(const Application& app, std::string_view name);
// True when `name` is the same name as the application's configured name or
// its folder's name; the test findApplication applies.
bool applicationMatches(const Application& app, std::string_view name);

// The display names, joined by ", ", for the not-found messages.
std::string applicationNames(const std::vector<Application>& apps);
// "(none)" when the application has no modules.
std::string moduleNames(const Application& app);

#endif  // QLANE_TARGETS_H_
