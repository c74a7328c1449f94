// COM initialisation per thread and object creation through the class registry.
#include "vkplatform/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The four ids differ only in their second field, so comparing them tells them apart.
// kNobodysClass is never registered, and kIID_Unsupported is an interface that
// TestObject::QueryInterface turns down.
constexpr CLSID kTestClass = {0x1B2C3D4E, 0x0001, 0x4A5B, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr CLSID kNobodysClass = {0x1B2C3D4E, 0x0002, 0x4A5B, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr IID kIID_ITestValue = {0x1B2C3D4E, 0x0003, 0x4A5B, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr IID kIID_Unsupported = {0x1B2C3D4E, 0x0004, 0x4A5B, {0x80, 1, 2, 3, 4, 5, 6, 7}};

struct ITestValue : IUnknown {
  STDMETHOD_(int, Value)() = 0;
};

// Raised by the TestObject constructor and lowered by its destructor, so a missed Release shows as
// a count above 0. Atomic because one test creates its object on a second thread.
std::atomic<int> g_liveObjects{0};

// The count starts at 0 and the destructor is private, so the object must live on the heap, its
// creator must call AddRef before anything that could call Release, and only Release can destroy
// it.
class TestObject final : public ITestValue {
 public:
  TestObject() { ++g_liveObjects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIID_ITestValue)) {
      *object = static_cast<ITestValue*>(this);
      // The returned pointer carries a reference of its own, which the caller has to release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because references_ is gone once the object has deleted
    // itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP_(int) Value() override { return 42; }

 private:
  ~TestObject() { --g_liveObjects; }
  std::atomic<ULONG> references_{0};
};

// Holds a temporary reference around QueryInterface. On success the count goes 1, 2, 1 and the
// caller owns what is left; when the interface is refused it goes 1, 0 and the final Release
// deletes the object, so nothing leaks.
HRESULT CreateTestObject(REFIID riid, void** object) {
  auto* created = new TestObject;
  created->AddRef();
  const HRESULT hr = created->QueryInterface(riid, object);
  created->Release();
  return hr;
}

// Leaves the calling thread with no COM count, whatever a failed assertion left behind.
void DropAllCounts() {
  while (VkComInitCount() > 0) CoUninitialize();
}

// A COM count belongs to the thread, and the tests run one after another on the same thread, so a
// leftover count would change the results of the next test.
class Com : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VkComInitCount(), 0u); }
  void TearDown() override { DropAllCounts(); }
};

TEST_F(Com, CountsPerThreadAndRefusesAConflictingMode) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // CoInitialize also asks for the apartment-threaded mode, so this is a repeat and not a
  // conflict. S_FALSE is still a success that counts and needs its own CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(VkComInitCount(), 2u);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(VkComInitCount(), 2u) << "a refused call must not count";
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(VkComInitCount(), 0u);
  CoUninitialize();  // unpaired: does nothing
  EXPECT_EQ(VkComInitCount(), 0u);

  // Once the count is back to 0 the thread may choose the other mode.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(VkComInitCount(), 2u);
}

// Registers the test class for one test and removes it again.
class RegisteredTestClass {
 public:
  // S_OK is only returned for a class that is not registered yet (a repeat gives S_FALSE), so this
  // also catches a registration left by an earlier test.
  RegisteredTestClass() { EXPECT_EQ(VkRegisterClass(kTestClass, CreateTestObject), S_OK); }
  ~RegisteredTestClass() { VkUnregisterClass(kTestClass); }
};

HRESULT CreateTestValue(LPUNKNOWN outer, ITestValue** value) {
  return CoCreateInstance(kTestClass, outer, CLSCTX_INPROC_SERVER, kIID_ITestValue,
                          reinterpret_cast<void**>(value));
}

TEST_F(Com, EachThreadHasItsOwnState) {
  RegisteredTestClass registered;
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // Each variable starts with a value its check below would reject, so a step that never ran
  // cannot pass.
  ULONG countSeen = 99;
  HRESULT createWithoutCom = S_OK, initOtherMode = E_FAIL, createWithCom = E_FAIL;
  std::thread([&] {
    countSeen = VkComInitCount();
    // A non-null pointer that is never used as an object; it only shows whether the failed call
    // overwrites it.
    ITestValue* value = reinterpret_cast<ITestValue*>(&countSeen);
    createWithoutCom = CreateTestValue(nullptr, &value);
    if (value) createWithoutCom = E_UNEXPECTED;  // a failure must clear the out pointer
    initOtherMode = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    createWithCom = CreateTestValue(nullptr, &value);
    // The object has to go before the thread gives up COM, and the live count checked after the
    // join must be 0.
    if (value) value->Release();
    CoUninitialize();
  }).join();
  EXPECT_EQ(countSeen, 0u);
  EXPECT_EQ(createWithoutCom, CO_E_NOTINITIALIZED);
  EXPECT_EQ(initOtherMode, S_OK) << "another thread's apartment must not constrain this one";
  EXPECT_EQ(createWithCom, S_OK);
  // The other thread's initialisation and its CoUninitialize must leave this thread's count at 1
  // and its mode unchanged, hence the S_FALSE that follows.
  EXPECT_EQ(VkComInitCount(), 1u);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(g_liveObjects.load(), 0);
}

TEST_F(Com, CreatesARegisteredClass) {
  RegisteredTestClass registered;
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ITestValue* value = nullptr;
  ASSERT_EQ(CreateTestValue(nullptr, &value), S_OK);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Value(), 42);
  EXPECT_EQ(g_liveObjects.load(), 1);
  value->Release();
  EXPECT_EQ(g_liveObjects.load(), 0);
}

TEST_F(Com, CreateInstanceFailuresClearTheOutPointer) {
  RegisteredTestClass registered;
  int notAnObject = 0;
  auto* garbage = reinterpret_cast<void*>(&notAnObject);
  // Not a real object: the call has to refuse aggregation without calling through this pointer.
  auto* outer = reinterpret_cast<IUnknown*>(&notAnObject);
  struct Case {
    const char* what;
    bool initCom;
    const CLSID* clsid;
    const IID* iid;
    IUnknown* outer;
    HRESULT expected;
  };
  // Each row breaks one condition and meets the others. Only the unsupported interface is refused
  // by the test object itself, so that row shows that an object already built is destroyed again.
  // The aggregation row asks for IUnknown, the one interface COM allows with an outer object, so
  // the interface cannot be the reason for the refusal.
  const Case cases[] = {
      {"thread without COM", false, &kTestClass, &kIID_ITestValue, nullptr, CO_E_NOTINITIALIZED},
      {"unregistered class", true, &kNobodysClass, &IID_IUnknown, nullptr, REGDB_E_CLASSNOTREG},
      {"interface not offered", true, &kTestClass, &kIID_Unsupported, nullptr, E_NOINTERFACE},
      {"aggregation", true, &kTestClass, &IID_IUnknown, outer, CLASS_E_NOAGGREGATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.initCom) {
      ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    // Set afresh for each row, since the previous call should have cleared it.
    void* object = garbage;
    EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, CLSCTX_INPROC_SERVER, *c.iid, &object),
              c.expected);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_liveObjects.load(), 0) << "a refused object must not leak";
    DropAllCounts();
  }
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
}

TEST_F(Com, RegistryReplacesAndRemovesClasses) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // The refused null factory must leave no entry behind, or the next call would return S_FALSE
  // instead of S_OK.
  EXPECT_EQ(VkRegisterClass(kTestClass, nullptr), E_POINTER);
  EXPECT_EQ(VkRegisterClass(kTestClass, CreateTestObject), S_OK);
  EXPECT_EQ(VkRegisterClass(kTestClass, CreateTestObject), S_FALSE);
  EXPECT_EQ(VkUnregisterClass(kTestClass), S_OK);
  EXPECT_EQ(VkUnregisterClass(kTestClass), REGDB_E_CLASSNOTREG);
  ITestValue* value = nullptr;
  EXPECT_EQ(CreateTestValue(nullptr, &value), REGDB_E_CLASSNOTREG);
}

TEST(TaskMemory, AllocatesResizesAndFrees) {
  auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i);
  // Growing may move the block, so only the returned pointer is used from here on; the first 16
  // bytes must survive.
  block = static_cast<unsigned char*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(block[i], i);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
  // A zero-byte allocation still returns a real block that has to be freed.
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(CoTaskMemRealloc(empty, 0), nullptr);  // frees it
}

}  // namespace
