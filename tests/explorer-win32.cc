// Plays the desktop for the tests on Windows: built as explorer.exe, it
// starts the rest of its own command line as a child, waits for it and ends
// with the child's exit code, so the child finds a parent of that name.
#include <windows.h>

#include <cwchar>

int main() {
  // The rest of the command line starts after the program's own name, which
  // is quoted or ends at the first blank.
  const wchar_t* line = ::GetCommandLineW();
  if (*line == L'"') {
    line = std::wcschr(line + 1, L'"');
    line = line != nullptr ? line + 1 : L"";
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t')
      ++line;
  }
  while (*line == L' ' || *line == L'\t')
    ++line;
  wchar_t* command = ::_wcsdup(line);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child;
  if (!::CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
    return 120;
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 121;
  ::GetExitCodeProcess(child.hProcess, &code);
  return static_cast<int>(code);
}
