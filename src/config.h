#ifndef QLANE_CONFIG_H_
#define QLANE_CONFIG_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app_module.h"
#include "yaml_fields.h"

// The folder that "config" and "runners" hang from, fixed at start-up.
extern std::string baseDir;

// One application folder and its module folders.
struct Application {
  std::string Name;
  std::string Folder;
  std::vector<AppModule> AppModules;
};

std::string configFolder();
std::string runnersFolder();

// The status of `path` (links followed) can be read and it is / is not a folder.
bool folderExists(const std::string& path);
bool fileExists(const std::string& path);

// Settings and runner files above this size are unusable, far beyond any
// real one.
inline constexpr size_t kSettingsFileLimit = 16 << 20;

// The wanted text fields of the settings or runner file at `path`, or
// nothing when the file is missing, cannot be read, is larger than
// kSettingsFileLimit, does not fit in memory or is unusable.
std::optional<TextFields> readSettingsFile(const std::string& path,
                                           const std::vector<std::string>& keys);

// Every application folder, in byte order, with its modules. Ends the tool
// through Fatalln when a folder cannot be listed.
std::vector<Application> listApplications();
// The application folder `folderName` with its modules; ends the tool
// through Fatalln when the folder cannot be listed.
Application readApplication(const std::string& folderName);
// The application folder's own record, its modules left unread.
Application readApplicationSettings(const std::string& folderName);
// The modules of the application folder `folderName`, in byte order, or
// nothing when the folder cannot be listed; never ends the tool.
std::optional<std::vector<AppModule>> readAppModules(const std::string& folderName);
AppModule readAppModule(const std::string& app, const std::string& module);

#endif  // QLANE_CONFIG_H_
