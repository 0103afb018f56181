#ifndef QLANE_CONFIG_H_
#define QLANE_CONFIG_H_

#include <optional>
#include <string>
#include <vector>

#include "app_module.h"

// The folder that "config" and "runners" hang from, fixed at start-up.
extern std::string baseDir;

// One application folder and its module folders.
struct Application {
  std::string Name;
  std::string Folder;
  std::vector<AppModule> AppModules;
};

// The content of an application's config.yml.
struct AppConfig {
  std::string Name;
};

// The content of a module's config.yml. An absent check-url and an empty one
// are different: only a present one turns the check into a URL check.
struct AppModuleConfig {
  std::string Name;
  std::optional<std::string> CheckUrl;
};

std::string configFolder();
std::string runnersFolder();

// The status of `path` (links followed) can be read and it is / is not a folder.
bool folderExists(const std::string& path);
bool fileExists(const std::string& path);

// Every application folder, in byte order, with its modules. Ends the tool
// through Fatalln when a folder cannot be listed.
std::vector<Application> listApplications();
Application readApplication(const std::string& folderName);
AppModule readAppModule(const std::string& app, const std::string& module);

#endif  // QLANE_CONFIG_H_
