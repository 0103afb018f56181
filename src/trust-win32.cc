#include "trust.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "win32_handle.h"
#include "win32_text.h"

// Windows has no root in this sense: the POSIX rule stays off, and the tool
// judges what it starts by the access lists when it runs elevated.

namespace {

constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Rights that change nothing: reading and running.
constexpr ACCESS_MASK kHarmless =
    FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | GENERIC_READ | GENERIC_EXECUTE;

struct LocalMemory {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

bool isTrustedInstaller(PSID sid) {
  static const std::unique_ptr<void, LocalMemory> trustedInstaller = [] {
    PSID made = nullptr;
    ::ConvertStringSidToSidW(kTrustedInstaller, &made);
    return std::unique_ptr<void, LocalMemory>(made);
  }();
  return trustedInstaller && ::EqualSid(sid, trustedInstaller.get());
}

AccessEntry::Kind kindOf(PSID sid) {
  if (::IsWellKnownSid(sid, WinLocalSystemSid) ||
      ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || isTrustedInstaller(sid))
    return AccessEntry::Kind::kTrusted;
  if (::IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
    return AccessEntry::Kind::kOwnerRights;
  if (::IsWellKnownSid(sid, WinCreatorOwnerSid) || ::IsWellKnownSid(sid, WinCreatorGroupSid))
    return AccessEntry::Kind::kNobody;
  return AccessEntry::Kind::kOther;
}

// "DOMAIN\name", "name" for a principal without a domain (Everyone), or the
// SID itself when the system knows no name for it.
std::string principalName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLength = 256;
  DWORD domainLength = 256;
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
    return domainLength == 0 ? toUtf8(name) : toUtf8(domain) + "\\" + toUtf8(name);
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text))
    return "an unknown principal";
  std::string result = toUtf8(text);
  ::LocalFree(text);
  return result;
}

// The entries that grant rights to the object itself.
std::vector<AccessEntry> grantingEntries(PACL list) {
  std::vector<AccessEntry> entries;
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* found = nullptr;
    if (!::GetAce(list, index, &found))
      continue;
    const auto* header = static_cast<const ACE_HEADER*>(found);
    if ((header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
         header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    // Both types share the layout: the mask, then the SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(found);
    PSID sid = &allowed->SidStart;
    AccessEntry entry;
    entry.kind = kindOf(sid);
    entry.rights = allowed->Mask;
    // Names are looked up only where they may be shown: a lookup can go to
    // the domain's controller.
    if (entry.kind == AccessEntry::Kind::kOther && (entry.rights & ~kHarmless) != 0)
      entry.principal = principalName(sid);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The entry itself, its link not followed; the rule follows links apart.
std::optional<ObjectSecurity> securityOf(const std::string& path, bool* missing) {
  Handle object(::CreateFileW(toWidePath(path).c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!object.valid()) {
    const DWORD code = ::GetLastError();
    *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  PSID owner = nullptr;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &list, nullptr, &descriptor) != ERROR_SUCCESS)
    return std::nullopt;
  const std::unique_ptr<void, LocalMemory> held(descriptor);
  ObjectSecurity security;
  if (owner != nullptr) {
    security.ownerTrusted = kindOf(owner) == AccessEntry::Kind::kTrusted;
    if (!security.ownerTrusted)
      security.owner = principalName(owner);
  } else {
    security.owner = "an unknown owner";
  }
  security.hasAccessList = list != nullptr;
  if (list != nullptr)
    security.entries = grantingEntries(list);
  return security;
}

std::optional<std::string> finalPath(const std::string& path) {
  Handle object(::CreateFileW(toWidePath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!object.valid())
    return std::nullopt;
  std::wstring final(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        object.get(), final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
    if (length == 0)
      return std::nullopt;
    if (length < final.size()) {
      final.resize(length);
      return toUtf8(withoutLongPrefix(final));
    }
    final.resize(length);
  }
  return std::nullopt;
}

bool tokenHas(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* into, DWORD size) {
  DWORD got = 0;
  return ::GetTokenInformation(token, kind, into, size, &got) != 0;
}

// Wine gives every process an administrator's full token, over files whose
// access lists it makes up from their Unix modes: there the Unix
// permissions are what guards them, and the rule would only refuse
// everything.
bool underWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Elevated, SYSTEM, or an administrator where the token is not split (user
// account control turned off).
bool runsElevated() {
  if (underWine())
    return false;
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.out()))
    return false;
  TOKEN_ELEVATION elevation = {};
  if (tokenHas(token.get(), TokenElevation, &elevation, sizeof elevation) &&
      elevation.TokenIsElevated)
    return true;
  alignas(TOKEN_USER) char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  if (tokenHas(token.get(), TokenUser, user, sizeof user) &&
      ::IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, WinLocalSystemSid))
    return true;
  char administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  BOOL member = FALSE;
  return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
         ::CheckTokenMembership(nullptr, administrators, &member) && member;
}

}  // namespace

bool runningAsRoot() { return false; }

TrustSystem trustSystem(const std::string& toolFolder) {
  TrustSystem system;
  system.toolFolder = toolFolder;
  return system;
}

AccessSystem accessSystem() {
  AccessSystem system;
  system.elevated = runsElevated();
  system.security = securityOf;
  system.resolved = finalPath;
  return system;
}
