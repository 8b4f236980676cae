// Placeholder: the libcurl implementation of platform/internet.h.
#include "platform/internet.h"
HINTERNET InternetOpenA(const char*, DWORD, const char*, const char*, DWORD) { return nullptr; }
HINTERNET InternetOpenUrlA(HINTERNET, const char*, const char*, DWORD, DWORD, std::uintptr_t) { return nullptr; }
bool InternetReadFile(HINTERNET, void*, DWORD, DWORD* n) { *n = 0; return false; }
bool InternetCloseHandle(HINTERNET) { return true; }
namespace quenda::platform {
std::string internetLastError() { return {}; }
void setInternetTimeoutsForTesting(long, long) {}
}
