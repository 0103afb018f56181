/*
 * Checks how names on the command line become targets, over small application trees built in
 * memory. Each case goes through `resolved`, which flattens the whole answer into one string, so
 * targets, their order and error texts are all compared in the same way.
 */
#include "targets.h"

#include <gtest/gtest.h>

namespace {

// The third value is the same for every module because the choice of targets does not depend on
// it.
AppModule moduleAt(const std::string& name, const std::string& folder) {
  return {name, folder, "SCRIPT"};
}

// Billing (folder billing) with API Gateway (folder api) and worker; shop
// (no configured name) with web.
std::vector<Application> exampleApps() {
  // "API Gateway" differs from its folder "api" and "worker" equals its own, so the lists of names
  // show both forms: "API Gateway (api)" and plain "worker".
  return {
      {"Billing", "/base/config/billing",
       {moduleAt("API Gateway", "/base/config/billing/api"),
        moduleAt("worker", "/base/config/billing/worker")}},
      {"shop", "/base/config/shop", {moduleAt("web", "/base/config/shop/web")}},
  };
}

// "app/module" for each target, or the error text.
std::string resolved(const std::vector<Application>& apps, const std::string& application,
                     const std::string& module = "") {
  cliRequest request;
  request.application = application;
  request.module = module;
  TargetsOrError result = resolveTargets(apps, request);
  if (result.error) {
    // Holds every refused case to the rule that an error comes without targets.
    EXPECT_TRUE(result.targets.empty());
    return "error: " + *result.error;
  }
  // Stays empty when there are no targets and no error; the "error: " prefix keeps a refusal apart
  // from that answer.
  std::string text;
  for (const moduleTarget& target : result.targets)
    text += (text.empty() ? "" : ", ") + target.app->Name + "/" + target.module.Name;
  return text;
}

struct ResolveCase {
  std::string application, module, expected;
};

TEST(ResolveTargetsTest, ExamplesOfTheTwoApplicationTree) {
  const std::string everythingError =
      "error: \"everything\" runs across all modules; omit the module argument";
  // The keyword must match byte for byte, so "Everything" and "everything " are looked up as
  // application names and fail. Ordinary names match despite case and outer blanks, as "BILLING"
  // and " billing " do. A module of one blank still counts as given, and the display form "API
  // Gateway (api)" finds nothing although the error itself lists it.
  const ResolveCase cases[] = {
      {"everything", "", "Billing/API Gateway, Billing/worker, shop/web"},
      {"everything", "web", everythingError},
      {"everything", " ", everythingError},
      {"Everything", "",
       "error: application \"Everything\" not found; available applications: Billing, shop"},
      {"everything ", "",
       "error: application \"everything \" not found; available applications: Billing, shop"},
      {"BILLING", "", "Billing/API Gateway, Billing/worker"},
      {" billing ", "", "Billing/API Gateway, Billing/worker"},
      {"billing", "api", "Billing/API Gateway"},
      {"billing", "API GATEWAY", "Billing/API Gateway"},
      {"billing", "API Gateway (api)",
       "error: module \"API Gateway (api)\" not found in \"Billing\"; available modules: "
       "API Gateway (api), worker"},
      {"billing", "web",
       "error: module \"web\" not found in \"Billing\"; available modules: "
       "API Gateway (api), worker"},
      {"SHOP", "Web", "shop/web"},
      {"sh\"o\\p", "",
       "error: application \"sh\\\"o\\\\p\" not found; available applications: Billing, shop"},
  };
  // The tree is built anew for each case, and a failure prints the application and module that
  // caused it.
  for (const ResolveCase& c : cases)
    EXPECT_EQ(resolved(exampleApps(), c.application, c.module), c.expected)
        << c.application << "|" << c.module;
}

TEST(ResolveTargetsTest, ApplicationWithoutModules) {
  std::vector<Application> apps = exampleApps();
  // Placed between the other two, so that "everything" has to carry on past an application that
  // adds no targets.
  apps.insert(apps.begin() + 1, Application{"empty", "/base/config/empty", {}});
  // No modules is a valid answer when none was asked for; naming one, as below, is an error.
  EXPECT_EQ(resolved(apps, "empty"), "");
  EXPECT_EQ(resolved(apps, "empty", "web"),
            "error: module \"web\" not found in \"empty\"; available modules: (none)");
  EXPECT_EQ(resolved(apps, "everything"), "Billing/API Gateway, Billing/worker, shop/web");
}

TEST(ResolveTargetsTest, FirstMatchWinsEvenByFolderName) {
  // The first application matches "shop" only by its folder; it still wins
  // over the later one configured as "shop".
  std::vector<Application> apps = {
      {"Store", "/b/config/shop", {moduleAt("a", "/b/config/shop/a")}},
      {"shop", "/b/config/zzz", {moduleAt("b", "/b/config/zzz/b")}},
      {"shop", "/b/config/zzz2", {moduleAt("c", "/b/config/zzz2/c")}},
  };
  EXPECT_EQ(resolved(apps, "shop"), "Store/a");
  apps.erase(apps.begin());
  // Two applications are now configured as "shop", and the earlier in the list is taken.
  EXPECT_EQ(resolved(apps, "shop"), "shop/b");
  EXPECT_FALSE(findApplication(apps, "nothing").has_value());
  // The folder in parentheses is what tells the two equal names apart.
  EXPECT_EQ(applicationNames(apps), "shop (zzz), shop (zzz2)");
}

TEST(ResolveTargetsTest, ApplicationCalledEverythingNeedsAnotherSpelling) {
  std::vector<Application> apps = exampleApps();
  apps.push_back(
      {"everything", "/base/config/everything", {moduleAt("m", "/base/config/everything/m")}});
  // The keyword still means all applications, the one of that name included as the last.
  EXPECT_EQ(resolved(apps, "everything"),
            "Billing/API Gateway, Billing/worker, shop/web, everything/m");
  // The capital letter misses the keyword but not the name lookup, which ignores case; a module
  // may then be given too, as in the next line.
  EXPECT_EQ(resolved(apps, "Everything"), "everything/m");
  EXPECT_EQ(resolved(apps, "EVERYTHING", "m"), "everything/m");
}

}  // namespace
