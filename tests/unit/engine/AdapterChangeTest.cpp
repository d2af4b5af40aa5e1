// Whether the client's virtual adapter changed: the helper's index first, the address when the
// helper cannot tell.
#include <gtest/gtest.h>

#include <string>

#include "FakeSystemFacts.h"
#include "ScopedPlatform.h"
#include "engine/AdapterChange.h"
#include "foundation/NumberedTexts.h"
#include "platform/standin/StandinRouteHelper.h"

namespace veltrano {
namespace {

using testing::FakeSystemFacts;
using testing::IsolatedFoundation;
using testing::ScopedPlatform;

// The fixture installs the route helper and the system facts for the test's lifetime, and restores
// the UI language on exit. scope_ is declared last, so it is built after routes_ and facts_ exist
// and is torn down before them.
class AdapterChangeTest : public ::testing::Test {
 protected:
  AdapterChangeTest() : scope_(Facilities()) {}
  ~AdapterChangeTest() override { SetUiLanguage(language_); }

  platform::Platform Facilities() {
    platform::Platform p;
    p.route_helper = &routes_;
    p.system_facts = &facts_;
    return p;
  }
  bool LogHas(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }

  const uint32_t language_ = UiLanguage();
  IsolatedFoundation world_;
  platform::StandinRouteHelper routes_;
  FakeSystemFacts facts_;
  ScopedPlatform scope_;
};

// AdapterChanged trusts a successful helper index first, and any index other than 7 means changed.
// Otherwise it compares the address on interface 7 with the remembered one. A helper failure with
// nothing remembered counts as unchanged, and a helper answer of -1 falls back to the address.
TEST_F(AdapterChangeTest, IndexFromTheHelperOrAddress) {
  struct Case {
    const char* name;
    platform::HResult helper_result;
    int32_t helper_index;
    const char* current_address;  // on interface 7 (nullptr: none)
    const char* remembered;
    bool changed;
    const char* logged;  // nullptr: nothing logged
  };
  const platform::HResult kFail = static_cast<platform::HResult>(0x80004005);
  const Case cases[] = {
      {"same index, same address", 0, 7, "10.8.0.5", "10.8.0.5", false, nullptr},
      {"the helper reports another index", 0, 9, "10.8.0.5", "10.8.0.5", true,
       "interface index changed, old: 7, new: 9"},
      {"same index, the address moved", 0, 7, "10.8.0.6", "10.8.0.5", true,
       "remembered: 10.8.0.5, current:10.8.0.6"},
      {"helper fails, the address moved", kFail, 9, "10.8.0.6", "10.8.0.5", true,
       "remembered: 10.8.0.5, current:10.8.0.6"},
      {"helper fails, the address is gone", kFail, 9, nullptr, "10.8.0.5", true,
       "remembered: 10.8.0.5, current: none"},
      {"helper fails, nothing remembered", kFail, 9, "10.8.0.6", "", false, nullptr},
      {"helper answers without an index", 0, -1, "10.8.0.5", "10.8.0.5", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    routes_.SetResult(c.helper_result);
    routes_.SetInterfaceIndex(c.helper_index);
    facts_.addresses.clear();
    if (c.current_address) facts_.AddAddress(c.current_address, 24, 7, "zorvik0");
    const size_t log_size = world_.LogText().size();

    // The first call, made without the log flag, must leave the log untouched. The second, with
    // the flag, must give the same answer.
    EXPECT_EQ(AdapterChanged(7, c.remembered, false), c.changed);
    EXPECT_EQ(world_.LogText().size(), log_size) << "logged without the log flag";
    EXPECT_EQ(AdapterChanged(7, c.remembered, true), c.changed);
    const std::string added = world_.LogText().substr(log_size);
    if (c.logged)
      EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    else
      EXPECT_EQ(added, "");
  }
  // The helper is asked about the adapter by its upper-case name.
  ASSERT_FALSE(routes_.Calls().empty());
  EXPECT_EQ(routes_.Calls().back().adapter, "ZORVIK");
}

TEST_F(AdapterChangeTest, MissingAddressInChinese) {
  SetUiLanguage(kLangChineseSimplified);
  // With the helper failing and no address on the interface, the Chinese log shows " 无" where
  // English shows "none".
  routes_.SetResult(-1);
  EXPECT_TRUE(AdapterChanged(7, "10.8.0.5", true));
  EXPECT_TRUE(LogHas("10.8.0.5")) << world_.LogText();
  EXPECT_TRUE(LogHas(" 无")) << world_.LogText();
  EXPECT_FALSE(LogHas("none"));
}

}  // namespace
}  // namespace veltrano
