// The DLL that needs_dll is linked against.
__declspec(dllexport) int testDllAnswer() { return 0; }
