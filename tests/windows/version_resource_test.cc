// vorlix.exe carries its version where Windows shows it (the file's
// Properties, Details): the version resource that src/vorlix.rc.in gives it,
// read back as Windows reads it, with the version of project() in the
// CMakeLists.txt that --version prints too.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/version.h"
#include "support/program_run.h"

namespace vorlix::testing {
namespace {

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(VersionResource, NamesTheVersionOfTheBuild) {
  const std::wstring exe = wide(programPath());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << programPath();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, kVersion);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &chars) ||
        !value)
      return std::wstring();
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"FileVersion"), wide(kVersion));
  EXPECT_EQ(text(L"ProductName"), L"vorlix");
  EXPECT_EQ(text(L"OriginalFilename"), L"vorlix.exe");
  std::wstring product = wide(kVersion);
  if (kCommit[0] != '\0') product += L" (commit " + wide(kCommit) + L")";
  EXPECT_EQ(text(L"ProductVersion"), product);
}

// --version says the same.
TEST(VersionResource, VersionOptionSaysTheSame) {
  RunResult r = runProgram(makeScratchDir("version"), "", {"--version"});
  EXPECT_EQ(r.exitCode, 0);
  std::string want = std::string("vorlix ") + kVersion;
  if (kCommit[0] != '\0') want += std::string(" (commit ") + kCommit + ")";
  EXPECT_EQ(r.out, want + "\n");
}

}  // namespace
}  // namespace vorlix::testing
