// The deliverable itself: the core finds the plug-in's exports by name in the
// shared library, and the rows they hand over lead to working functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "FakeExecApi.h"
#include "KwModule.h"

namespace {

// dlsym gives null for a name that is not exported, so a result must be checked before it is
// called.
template <typename Fn>
Fn Export(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

TEST(FtpPluginLibrary, ExportsBindAndTheirRowsWork) {
  // RTLD_NOW resolves function references at once, so a missing one fails here and not at a later
  // call. RTLD_LOCAL keeps the library's symbols from serving others loaded later.
  void* library = dlopen(KW_FTP_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto initialize = Export<KwInitializePluginFn>(library, "InitializePlugin");
  auto destroy = Export<KwDestroyPluginFn>(library, "DestroyPlugin");
  auto functionDefs = Export<KwGetFunctionDefsFn>(library, "GetFunctionDefs");
  auto blockDefs = Export<KwGetDataBlockDefsFn>(library, "GetDataBlockDefs");
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(destroy, nullptr);
  ASSERT_NE(functionDefs, nullptr);
  ASSERT_NE(blockDefs, nullptr);
  // Only the contract is exported; the PLC functions go through the rows.
  EXPECT_EQ(dlsym(library, "FTP_Connect"), nullptr);

  FakeExecApi fake;
  ASSERT_EQ(initialize(&fake.api, "<FTPClient RootDir=\"/tmp\"/>"), 1u);
  EXPECT_TRUE(fake.Logged("** FTPClient plugin initialized"));

  uint32_t count = 0;
  FunctionDef* functions = nullptr;
  ASSERT_EQ(functionDefs(&count, &functions), 1u);
  ASSERT_EQ(count, 19u);
  DataBlockDef* blocks = nullptr;
  ASSERT_EQ(blockDefs(&count, &blocks), 1u);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(blocks[0].id, 60310);
  // The row carries the address as an integer, which is widened before it becomes a pointer. The
  // volatile read fetches the value anew after each call, since the library changes it.
  const auto* lastError = reinterpret_cast<const volatile int32_t*>(static_cast<uintptr_t>(blocks[0].address));

  // The functions are reached as the core reaches them, by name through the rows. An unknown name
  // gives null, which is asserted before any call.
  auto find = [&](const char* name) -> void* {
    for (uint32_t i = 0; i < 19; ++i)
      if (strcmp(functions[i].name, name) == 0) return functions[i].function;
    return nullptr;
  };
  auto negotiate = reinterpret_cast<uint32_t (*)(void*)>(find("FTP_NegotiateEncryption"));
  auto status = reinterpret_cast<int32_t (*)()>(find("FTP_GetAsyncOperationStatus"));
  auto connect = reinterpret_cast<void* (*)(const char*, int32_t)>(find("FTP_Connect2"));
  ASSERT_NE(negotiate, nullptr);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(negotiate(nullptr), 0u);
  EXPECT_EQ(*lastError, -12);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(connect(nullptr, 1000), nullptr);
  EXPECT_EQ(*lastError, -1);

  // Must run before dlclose, while the plug-in's code is still mapped and the fake core can take
  // its last log lines.
  destroy();
  EXPECT_TRUE(fake.Logged("** FTPClient plugin destroyed"));
  EXPECT_FALSE(fake.LoggedContaining("did not end"));
  dlclose(library);
}

}  // namespace
