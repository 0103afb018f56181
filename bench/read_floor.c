/* The floor for reading a configuration tree: what `qlane --list` must do
 * at the least, in plain C. Lists config/ and each application folder,
 * opens and reads every settings file (config.yml) to its end, and writes
 * one line per application and per module, each with a write of its own as
 * qlane writes its unbuffered console. Names are sorted, as qlane sorts
 * them; nothing is parsed.
 *
 * Usage: read_floor   (run in the folder that holds config/) */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int compare_names(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

/* The sub-folder names of `path`, sorted; the count is stored in `count`. */
static char** sub_folders(const char* path, size_t* count) {
  DIR* folder = opendir(path);
  char** names = NULL;
  size_t used = 0, room = 0;
  *count = 0;
  if (folder == NULL)
    return NULL;
  for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
    if (entry->d_type != DT_DIR || strcmp(entry->d_name, ".") == 0 ||
        strcmp(entry->d_name, "..") == 0)
      continue;
    if (used == room) {
      room = room ? room * 2 : 16;
      names = realloc(names, room * sizeof *names);
    }
    names[used++] = strdup(entry->d_name);
  }
  closedir(folder);
  qsort(names, used, sizeof *names, compare_names);
  *count = used;
  return names;
}

static void write_line(const char* indent, const char* name) {
  char line[4096];
  int length = snprintf(line, sizeof line, "%s%s\n", indent, name);
  if (write(1, line, (size_t)length) < 0)
    exit(1);
}

static void read_settings(const char* folder) {
  char path[4096];
  char buffer[65536];
  snprintf(path, sizeof path, "%s/config.yml", folder);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

int main(void) {
  size_t app_count;
  char** apps = sub_folders("config", &app_count);
  for (size_t a = 0; a < app_count; ++a) {
    char app_folder[4096];
    snprintf(app_folder, sizeof app_folder, "config/%s", apps[a]);
    read_settings(app_folder);
    write_line("", apps[a]);
    size_t module_count;
    char** modules = sub_folders(app_folder, &module_count);
    for (size_t m = 0; m < module_count; ++m) {
      char module_folder[8192];
      snprintf(module_folder, sizeof module_folder, "%s/%s", app_folder, modules[m]);
      read_settings(module_folder);
      write_line("  ", modules[m]);
      free(modules[m]);
    }
    free(modules);
    free(apps[a]);
  }
  free(apps);
  return 0;
}
