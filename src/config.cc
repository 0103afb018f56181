#include "config.h"

#include <new>

#include "disk.h"
#include "logger.h"
#include "paths.h"
#include "quote.h"
#include "system.h"
#include "timeout.h"
#include "unchanged_status.h"
#include "yaml_fields.h"

std::string baseDir = ".";

namespace {

const char kSettingsFile[] = "config.yml";
const char kUnchangedStatusKey[] = "unchanged-exit-status";
const std::vector<std::string> kApplicationKeys = {"name", "timeout", kUnchangedStatusKey};
const std::vector<std::string> kModuleKeys = {"name", "check-url", "timeout",
                                             kUnchangedStatusKey};

// The text fields of a folder's settings file.
std::optional<TextFields> readSettings(const std::string& folder,
                                       const std::vector<std::string>& keys) {
  return readSettingsFile(joinPath({folder, kSettingsFile}), keys);
}

// A configured name replaces the folder's name only when it is a non-empty
// text.
void applyConfiguredName(const TextFields& settings, std::string& name) {
  auto configured = settings.find("name");
  if (configured != settings.end() && !configured->second.empty())
    name = configured->second;
}

// The folder's settings file when it is present but gives nothing.
void noteUnusable(const std::string& folder, const std::vector<std::string>& keys,
                  std::vector<std::string>& unusable) {
  std::string path = joinPath({folder, kSettingsFile});
  if (pathKind(path) != PathKind::kMissing && !readSettingsFile(path, keys))
    unusable.push_back(std::move(path));
}

// The sub-folder names of a listing, in its order.
std::vector<std::string> subFolders(FolderListing& listing) {
  std::vector<std::string> names;
  for (FolderEntry& entry : listing.entries) {
    if (entry.isFolder)
      names.push_back(std::move(entry.name));
  }
  return names;
}

// The folder's sub-folder names in byte order, or the listing's error.
std::vector<std::string> listSubFolders(const std::string& folder, Error& error) {
  FolderListing listing = listFolder(folder);
  if (listing.error) {
    error = listing.error;
    return {};
  }
  return subFolders(listing);
}

std::optional<std::string> field(const TextFields& settings, const std::string& key) {
  auto found = settings.find(key);
  if (found == settings.end())
    return std::nullopt;
  return found->second;
}

// The module in `appFolder`, the application's folder path, with its
// settings; `defaults` holds the application's texts of the keys a module
// may leave to it.
AppModule moduleRecord(const std::string& appFolder, const std::string& module,
                       const ModuleDefaults& defaults) {
  AppModule appModule;
  appModule.Folder = joinPath({appFolder, module});
  appModule.Name = module;
  appModule.CheckS = "SCRIPT";
  std::optional<std::string> timeout = defaults.timeout;
  std::optional<std::string> unchangedStatus = defaults.unchangedStatus;
  if (std::optional<TextFields> settings = readSettings(appModule.Folder, kModuleKeys)) {
    applyConfiguredName(*settings, appModule.Name);
    auto checkUrl = settings->find("check-url");
    if (checkUrl != settings->end())
      appModule.CheckS = "URL " + checkUrl->second;
    if (std::optional<std::string> own = field(*settings, "timeout"))
      timeout = std::move(own);
    if (std::optional<std::string> own = field(*settings, kUnchangedStatusKey))
      unchangedStatus = std::move(own);
  }
  if (timeout)
    appModule.TimeLimit = parseTimeout(*timeout);
  if (unchangedStatus)
    appModule.UnchangedStatus = parseUnchangedStatus(*unchangedStatus);
  return appModule;
}

// The modules of the application folder at `appFolder`, in the listing's
// order.
std::vector<AppModule> readModules(const std::string& appFolder,
                                   const std::vector<std::string>& moduleFolders,
                                   const ModuleDefaults& defaults) {
  std::vector<AppModule> modules;
  modules.reserve(moduleFolders.size());
  for (const std::string& module : moduleFolders)
    modules.push_back(moduleRecord(appFolder, module, defaults));
  return modules;
}

// The time limit text of the application's modules that set none: the
// application's own, or else the caller's from QLANE_TIMEOUT when that is
// set and not empty.
std::optional<std::string> timeLimitText(const Application& application) {
  if (application.Timeout)
    return application.Timeout;
  std::optional<std::string> caller = environmentVariable(kTimeLimitVariable);
  if (caller && caller->empty())
    return std::nullopt;
  return caller;
}

}  // namespace

std::string configFolder() { return joinPath({baseDir, "config"}); }

std::string runnersFolder() { return joinPath({baseDir, "runners"}); }

bool folderExists(const std::string& path) { return pathKind(path) == PathKind::kFolder; }

bool fileExists(const std::string& path) { return pathKind(path) == PathKind::kOther; }

std::optional<TextFields> readSettingsFile(const std::string& path,
                                           const std::vector<std::string>& keys) {
  // Opening the file tells all that a status test would: a missing file,
  // a folder and anything else that is not a regular file give nothing.
  const std::optional<std::string> content = readWholeFile(path, kSettingsFileLimit);
  if (!content)
    return std::nullopt;
  // A file is quiet whatever goes wrong with it, running out of memory
  // while decoding it included.
  try {
    return decodeTextFields(*content, keys);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::vector<Application> listApplications() {
  ApplicationsOrError read = readApplications();
  if (read.error)
    logger.Fatalln(escapeControls(*read.error));
  return std::move(read.applications);
}

ApplicationsOrError readApplications() {
  ApplicationsOrError read;
  for (const std::string& name : listSubFolders(configFolder(), read.error)) {
    Application application = readApplicationSettings(name);
    const std::vector<std::string> modules = listSubFolders(application.Folder, read.error);
    if (read.error)
      break;
    application.AppModules = readModules(application.Folder, modules,
                                         {timeLimitText(application), application.UnchangedStatus});
    read.applications.push_back(std::move(application));
  }
  if (read.error)
    read.applications.clear();
  return read;
}

Application readApplicationSettings(const std::string& folderName) {
  Application application;
  application.Folder = joinPath({configFolder(), folderName});
  application.Name = folderName;
  if (std::optional<TextFields> settings = readSettings(application.Folder, kApplicationKeys)) {
    applyConfiguredName(*settings, application.Name);
    application.Timeout = field(*settings, "timeout");
    application.UnchangedStatus = field(*settings, kUnchangedStatusKey);
  }
  return application;
}

std::optional<std::vector<AppModule>> readAppModules(const std::string& folderName) {
  const std::string appFolder = joinPath({configFolder(), folderName});
  FolderListing listing = listFolder(appFolder);
  if (listing.error)
    return std::nullopt;
  return readModules(appFolder, subFolders(listing), {});
}

AppModule readAppModule(const std::string& app, const std::string& module,
                        const ModuleDefaults& defaults) {
  return moduleRecord(joinPath({configFolder(), app}), module, defaults);
}

void noteUnknownKeys(const std::string& path, const std::vector<std::string>& keys,
                     std::vector<UnknownSetting>& unknown) {
  const std::optional<std::string> content = readWholeFile(path, kSettingsFileLimit);
  if (!content)
    return;
  try {
    if (!decodeTextFields(*content, keys))
      return;
    for (std::string& key : unknownKeys(*content, keys))
      unknown.push_back({path, std::move(key)});
  } catch (const std::bad_alloc&) {
  }
}

std::vector<UnknownSetting> unknownSettings(const std::vector<Application>& apps) {
  std::vector<UnknownSetting> unknown;
  for (const Application& app : apps) {
    noteUnknownKeys(joinPath({app.Folder, kSettingsFile}), kApplicationKeys, unknown);
    for (const AppModule& module : app.AppModules)
      noteUnknownKeys(joinPath({module.Folder, kSettingsFile}), kModuleKeys, unknown);
  }
  return unknown;
}

std::vector<std::string> unusableSettingsFiles(const std::vector<Application>& apps) {
  std::vector<std::string> unusable;
  for (const Application& app : apps) {
    noteUnusable(app.Folder, kApplicationKeys, unusable);
    for (const AppModule& module : app.AppModules)
      noteUnusable(module.Folder, kModuleKeys, unusable);
  }
  return unusable;
}
