#ifndef QLANE_CONFIG_H_
#define QLANE_CONFIG_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app_module.h"
#include "error.h"
#include "yaml_fields.h"

// The folder that "config" and "runners" hang from, fixed at start-up.
extern std::string baseDir;

// One application folder and its module folders.
struct Application {
  std::string Name;
  std::string Folder;
  std::vector<AppModule> AppModules;
  // The "timeout" text of the application's settings, the default of its
  // modules; nothing when absent or null.
  std::optional<std::string> Timeout = {};
  // Its "unchanged-exit-status" text, the default of its modules in the
  // same way.
  std::optional<std::string> UnchangedStatus = {};
};

// The texts of the settings a module takes from its application when it
// sets them not itself; nothing for a key the application leaves out too.
struct ModuleDefaults {
  std::optional<std::string> timeout;
  std::optional<std::string> unchangedStatus;
};

std::string configFolder();
std::string runnersFolder();

// The status of `path` (links followed) can be read and it is / is not a folder.
bool folderExists(const std::string& path);
bool fileExists(const std::string& path);

// Settings and runner files above this size are unusable, far beyond any
// real one.
inline constexpr size_t kSettingsFileLimit = 1 << 20;

// The wanted text fields of the settings or runner file at `path`, or
// nothing when the file is missing, cannot be read, is larger than
// kSettingsFileLimit, does not fit in memory or is unusable.
std::optional<TextFields> readSettingsFile(const std::string& path,
                                           const std::vector<std::string>& keys);

// Every application folder, in byte order, with its modules. A module whose
// settings and application set no "timeout" takes the value of
// QLANE_TIMEOUT when that is set and not empty. Ends the tool through
// Fatalln when a folder cannot be listed.
std::vector<Application> listApplications();

struct ApplicationsOrError {
  std::vector<Application> applications;
  Error error;
};

// listApplications for a caller that has more to do before the tool ends:
// the error of the first folder that cannot be listed, as Fatalln would
// show it, and no applications.
ApplicationsOrError readApplications();
// The application folder's own record, its modules left unread.
Application readApplicationSettings(const std::string& folderName);
// The settings files of `apps` and their modules, in that order, that are
// present but give nothing (unreadable, too large or unusable), and so were
// taken as empty.
std::vector<std::string> unusableSettingsFiles(const std::vector<Application>& apps);

// Appends the keys of the settings or runner file at `path` that are not
// among `keys`, in the order written. A file that is missing or unusable
// adds none (unusableSettingsFiles names the settings files among them).
void noteUnknownKeys(const std::string& path, const std::vector<std::string>& keys,
                     std::vector<UnknownSetting>& unknown);
// The unknown keys of the settings files of `apps` and their modules, file
// by file in that order.
std::vector<UnknownSetting> unknownSettings(const std::vector<Application>& apps);
// The modules of the application folder `folderName`, in byte order, or
// nothing when the folder cannot be listed; never ends the tool. Their time
// limits and unchanged exit statuses come from their own settings alone.
std::optional<std::vector<AppModule>> readAppModules(const std::string& folderName);
// The module folder `module` of the application folder `app`; `defaults`
// are the application's texts, used for the keys the module sets not
// itself.
AppModule readAppModule(const std::string& app, const std::string& module,
                        const ModuleDefaults& defaults = {});

#endif  // QLANE_CONFIG_H_
