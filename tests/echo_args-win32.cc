// A child for the launcher's tests on Windows. It writes each argument the C
// runtime split from its command line, in UTF-8, between brackets on a line
// of its own. A first argument "--exit=N" then ends it with code N, and
// "--read-input" first reads its standard input to the end and reports how
// many bytes came. A last argument "--await-break" then waits up to a minute
// for Ctrl-Break, writes "ctrl-break" and ends at once when it comes; a
// first "--leave-sleeper" before all else starts a copy of itself that
// sleeps 8 seconds in a console group of its own, holding none of its
// handles. A last argument "--crash" makes it write through a null pointer
// once its arguments are out. A first "--pipe-name" first writes the name
// of the pipe its standard output is, as "pipe: NAME", or "pipe: ?" when
// the system does not say.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.pop_back();  // the terminating NUL
  return result;
}

void writeOut(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

BOOL WINAPI onBreak(DWORD event) {
  if (event != CTRL_BREAK_EVENT)
    return FALSE;
  writeOut("ctrl-break\n");
  ::ExitProcess(0);
}

void leaveSleeper() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"sleeper --sleep";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                       nullptr, nullptr, &startup, &process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
}

std::string pipeName() {
  alignas(FILE_NAME_INFO) char buffer[sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t)];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (!::GetFileInformationByHandleEx(::GetStdHandle(STD_OUTPUT_HANDLE), FileNameInfo, info,
                                      sizeof buffer))
    return "?";
  return utf8(std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)).c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wcscmp(argv[1], L"--sleep") == 0) {
    ::Sleep(8000);
    return 0;
  }
  const bool awaitBreak = argc > 1 && std::wcscmp(argv[argc - 1], L"--await-break") == 0;
  if (awaitBreak)
    ::SetConsoleCtrlHandler(onBreak, TRUE);
  if (argc > 1 && std::wcscmp(argv[1], L"--leave-sleeper") == 0)
    leaveSleeper();
  if (argc > 1 && std::wcscmp(argv[1], L"--read-input") == 0) {
    char buffer[4096];
    DWORD got = 0;
    size_t total = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0)
      total += got;
    writeOut("input: " + std::to_string(total) + " bytes\n");
  }
  if (argc > 1 && std::wcscmp(argv[1], L"--pipe-name") == 0)
    writeOut("pipe: " + pipeName() + "\n");
  std::string out;
  for (int i = 1; i < argc; ++i)
    out += "[" + utf8(argv[i]) + "]\n";
  writeOut(out);
  if (argc > 1 && std::wcsncmp(argv[1], L"--exit=", 7) == 0)
    ::ExitProcess(static_cast<UINT>(std::wcstoul(argv[1] + 7, nullptr, 0)));
  if (awaitBreak)
    ::Sleep(60000);
  if (std::wcscmp(argv[argc - 1], L"--crash") == 0)
    *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}
