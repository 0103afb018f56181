// A program that cannot start where its DLL is missing: it is linked against
// test_dll, and the launcher's tests run a copy of it from a folder without
// that DLL.
int testDllAnswer();

int main() { return testDllAnswer(); }
