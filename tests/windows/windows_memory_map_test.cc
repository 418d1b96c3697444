// Memory mappings on Windows: a file's view gives its bytes, zeroed memory is
// zeroed, a view replaced by zeros stays at its address, and whatever was
// made is given back; a page-in fault is offered to the hook first and the
// read is made again when it recovers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/memory_map.h"
#include "platform/windows/fault_hook_windows.h"
#include "platform/windows/file_layer_windows.h"
#include "windows_test_support.h"

namespace vorlix {
namespace {

using test::ScratchDir;

bool isFree(const void* p) {
  MEMORY_BASIC_INFORMATION info;
  return VirtualQuery(p, &info, sizeof info) != 0 && info.State == MEM_FREE;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
  return s;
}

std::unique_ptr<File> openForReading(const std::string& path) {
  int os = 0;
  auto f = windowsFileSystem().open(path, Access::ReadOnly, Sharing::Exclusive, false, os);
  EXPECT_TRUE(f) << os;
  return f;
}

TEST(WindowsMemoryMap, AViewGivesTheFileAndZeroedMemoryIsZeroed) {
  EXPECT_EQ(pageSize(), 4096u);
  ScratchDir dir;
  const std::string path = dir.path() + "/t.dbf";
  const std::string bytes = pattern(3 * 65536 + 123);
  test::writeFile(path, bytes);
  auto f = openForReading(path);
  ASSERT_TRUE(f);
  ASSERT_GT(f->descriptor(), 2);
  const uint8_t* view = mapFileReadOnly(f->descriptor(), bytes.size());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
  // Pages taken out of the working set read the same again.
  releasePages(view + 1, bytes.size() - 1);
  EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
  unmapMemory(view, bytes.size());
  EXPECT_TRUE(isFree(view));
  EXPECT_EQ(mapFileReadOnly(-1, 100), nullptr);

  const size_t length = size_t{5} << 20;
  auto* zeroed = static_cast<uint8_t*>(mapZeroedMemory(length));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], 0);
  EXPECT_EQ(zeroed[length - 1], 0);
  zeroed[length / 2] = 42;
  EXPECT_EQ(zeroed[length / 2], 42);
  unmapMemory(zeroed, length);
  EXPECT_TRUE(isFree(zeroed));
}

TEST(WindowsMemoryMap, AViewReplacedByZerosStaysWhereItWasUntilGivenBack) {
  ScratchDir dir;
  const std::string path = dir.path() + "/t.dbf";
  const std::string bytes = pattern(200000);
  test::writeFile(path, bytes);
  auto f = openForReading(path);
  ASSERT_TRUE(f);
  const uint8_t* view = mapFileReadOnly(f->descriptor(), bytes.size());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view[8193], static_cast<uint8_t>(bytes[8193]));
  ASSERT_TRUE(zeroPage(view + 8192, pageSize()));
  for (size_t at : {size_t{0}, size_t{8193}, bytes.size() - 1}) EXPECT_EQ(view[at], 0) << at;
  // A second fault in the same view finds the zeros there.
  EXPECT_TRUE(zeroPage(view + 65536, pageSize()));
  unmapMemory(view, bytes.size());
  EXPECT_TRUE(isFree(view));
  // Memory of no mapping is not replaced.
  auto* zeroed = static_cast<uint8_t*>(mapZeroedMemory(1 << 20));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_FALSE(zeroPage(zeroed, pageSize()));
  unmapMemory(zeroed, 1 << 20);
  // The file itself is as it was.
  f.reset();
  EXPECT_EQ(test::readFile(path), bytes);
}

const void* gOffered = nullptr;
bool gAccept = false;
bool recoverForTest(const void* address) {
  gOffered = address;
  return gAccept;
}

EXCEPTION_POINTERS faultAt(EXCEPTION_RECORD& record, CONTEXT& context, DWORD code,
                           const void* address) {
  record = {};
  record.ExceptionCode = code;
  record.NumberParameters = 3;
  record.ExceptionInformation[0] = 0;
  record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(address);
  record.ExceptionInformation[2] = 0xC000009C;  // STATUS_DEVICE_DATA_ERROR
  return {&record, &context};
}

TEST(WindowsMemoryMap, APageInFaultIsOfferedToTheHookAndTheReadMadeAgain) {
  FaultHook hook;
  hook.recover = recoverForTest;
  installFaultHook(hook);
  static const char here = 0;
  EXCEPTION_RECORD record;
  CONTEXT context = {};
  // Only a page-in fault is offered, and only a recovered one goes on.
  gAccept = true;
  EXCEPTION_POINTERS av = faultAt(record, context, EXCEPTION_ACCESS_VIOLATION, &here);
  gOffered = nullptr;
  EXPECT_EQ(onPageInFault(&av), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(gOffered, nullptr);
  EXCEPTION_POINTERS pageIn = faultAt(record, context, EXCEPTION_IN_PAGE_ERROR, &here);
  EXPECT_EQ(onPageInFault(&pageIn), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(gOffered, &here);
  gAccept = false;
  EXPECT_EQ(onPageInFault(&pageIn), EXCEPTION_CONTINUE_SEARCH);

  // A raised fault reaches the hook through the system's dispatch, and the
  // program goes on after it.
  gAccept = true;
  gOffered = nullptr;
  const ULONG_PTR information[3] = {0, reinterpret_cast<ULONG_PTR>(&here), 0xC000009C};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, information);
  EXPECT_EQ(gOffered, &here);
  // A hook without a repair repairs nothing.
  installFaultHook(FaultHook{});
  gOffered = nullptr;
  EXPECT_EQ(onPageInFault(&pageIn), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(gOffered, nullptr);
}

}  // namespace
}  // namespace vorlix
