// The real desktop program under a private X server and accessibility bus, read the way a screen
// reader reads it: over AT-SPI. The login window's customer, password, binding and code pages
// and the main window, connected: named controls with their roles, states and values, a password
// whose text never reaches the bus, and a message bar announced when it appears. The program is
// driven only through AT-SPI too (actions and editable text), as an assistive tool would.
//
// Runs under tests/a11y/run-on-accessibility-bus.sh (ctest label "a11y").
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClientSim.h"
#include "DispatchProcess.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "build_paths.h"
#include "foundation/FormatText.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/linux/SqliteSettingsBackend.h"

// Passed to posix_spawn so the program inherits the variables that Set has changed in this
// process.
extern char** environ;

namespace veltrano::testing {
namespace {

using namespace std::chrono_literals;

// Copies and frees a string that AT-SPI hands over, and maps null to empty so callers can compare
// it directly.
std::string TakeString(gchar* text) {
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// A missing id yields "?" and not an empty string, because an empty name passed to Tree::All
// matches every object.
std::string Text(uint32_t id) { return LoadNumberedText(id).value_or("?"); }

// What a reader learns about one object of the tree.
struct Node {
  // Holds the one reference that Walk took; ~Tree releases it.
  AtspiAccessible* object = nullptr;  // owned by the Tree
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::string name;
  std::string description;
  std::set<AtspiStateType> states;
  // Empty when the object has no text interface, which is not the same as an empty text; the
  // password assertions depend on that difference.
  std::optional<std::string> text;  // through the text interface, when it has one
  std::optional<double> value;      // through the value interface, when it has one

  bool Has(AtspiStateType state) const { return states.count(state) > 0; }
};

// The showing part of an application's tree, read in one go (the library's cache cleared first).
class Tree {
 public:
  // Clearing the cache first makes every Tree a fresh read, so polling loops build a new Tree on
  // each try to see current states and texts.
  explicit Tree(AtspiAccessible* app) {
    atspi_accessible_clear_cache(app);
    Walk(app, 0);
  }
  // Copying is deleted because two copies would release the same references twice.
  ~Tree() {
    for (Node& node : nodes_) g_object_unref(node.object);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Showing objects of `role` (named `name` unless empty).
  std::vector<const Node*> All(AtspiRole role, const std::string& name = {}) const {
    std::vector<const Node*> found;
    for (const Node& node : nodes_)
      if (node.role == role && (name.empty() || node.name == name)) found.push_back(&node);
    return found;
  }
  const Node* Find(AtspiRole role, const std::string& name) const {
    const auto all = All(role, name);
    return all.empty() ? nullptr : all.front();
  }
  // Used as the failure message: one line per showing object with its role, name and any text.
  std::string Dump() const {
    std::string out;
    for (const Node& node : nodes_) {
      gchar* role = atspi_role_get_name(node.role);
      out += std::string(role ? role : "?") + " '" + node.name + "'" +
             (node.text ? " text='" + *node.text + "'" : "") + "\n";
      g_free(role);
    }
    return out;
  }

 private:
  // Depth is capped at 12 levels below the application. A child that is not showing is released
  // and its subtree is never visited, so objects on hidden pages cannot match.
  void Walk(AtspiAccessible* object, int depth) {
    if (depth > 12) return;
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
      if (!child) continue;
      Node node;
      node.object = child;
      node.role = atspi_accessible_get_role(child, nullptr);
      node.name = TakeString(atspi_accessible_get_name(child, nullptr));
      node.description = TakeString(atspi_accessible_get_description(child, nullptr));
      // All states are copied into a std::set, after which the GArray and the state set are freed.
      AtspiStateSet* states = atspi_accessible_get_state_set(child);
      GArray* list = atspi_state_set_get_states(states);
      for (guint k = 0; k < list->len; ++k)
        node.states.insert(g_array_index(list, AtspiStateType, k));
      g_array_free(list, TRUE);
      g_object_unref(states);
      if (!node.Has(ATSPI_STATE_SHOWING)) {
        g_object_unref(child);
        continue;
      }
      if (AtspiText* text = atspi_accessible_get_text_iface(child)) {
        const gint length = atspi_text_get_character_count(text, nullptr);
        // Reads the whole text, from offset 0 to the character count.
        node.text = TakeString(atspi_text_get_text(text, 0, length, nullptr));
        g_object_unref(text);
      }
      if (AtspiValue* value = atspi_accessible_get_value_iface(child)) {
        node.value = atspi_value_get_current_value(value, nullptr);
        g_object_unref(value);
      }
      // Stored before recursing, so a parent precedes its children; the stored copy is the only
      // owner of the reference.
      nodes_.push_back(node);
      Walk(child, depth + 1);
    }
  }

  std::vector<Node> nodes_;
};

// An event as it came over the bus, with what it carried.
struct Event {
  std::string type;
  AtspiRole source_role = ATSPI_ROLE_INVALID;
  std::string source_name;
  std::string carried;  // a text or the name of an object the event carried
  AtspiRole carried_role = ATSPI_ROLE_INVALID;
};

// Listener callback: records the event's type and its source's role and name, plus what the event
// carried, then frees the event it was given.
void OnEvent(AtspiEvent* event, void* data) {
  auto* events = static_cast<std::vector<Event>*>(data);
  Event e;
  e.type = event->type ? event->type : "";
  if (event->source) {
    e.source_role = atspi_accessible_get_role(event->source, nullptr);
    e.source_name = TakeString(atspi_accessible_get_name(event->source, nullptr));
  }
  // String payloads are kept as text. Accessible payloads, such as a child that was added, keep
  // their name and role so Announced can recognise an alert that appeared.
  if (G_VALUE_HOLDS_STRING(&event->any_data)) {
    const char* s = g_value_get_string(&event->any_data);
    e.carried = s ? s : "";
  } else if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
    if (auto* object = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data))) {
      e.carried_role = atspi_accessible_get_role(object, nullptr);
      e.carried = TakeString(atspi_accessible_get_name(object, nullptr));
    }
  }
  events->push_back(e);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// What a screen reader listens to.
constexpr const char* kEventTypes[] = {"object:state-changed", "object:children-changed",
                                       "object:text-changed", "object:property-change", "window:"};

// Each test gets a private home, config, data and runtime directory under a temp dir, a settings
// database shared with the spawned program, a simulated server and a bus listener. TearDown undoes
// all of it.
class AtSpiTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped rather than failed when the X server and session bus from the wrapper script are
    // missing.
    if (!getenv("DISPLAY") || !getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP()
          << "needs an X server and a session bus (tests/a11y/run-on-accessibility-bus.sh)";
    // Created owner-only before XDG_RUNTIME_DIR is pointed at it.
    mkdir((dir_.path() + "/run").c_str(), 0700);
    Set("HOME", dir_.path());
    Set("XDG_RUNTIME_DIR", dir_.path() + "/run");
    Set("XDG_CONFIG_HOME", dir_.path() + "/config");
    Set("XDG_DATA_HOME", dir_.path() + "/data");
    Set("VELTRANO_SIGNIN_GUARD_NAME", dir_.path() + "/guard");
    // Language 1033 is set for the program through the environment and for this process by
    // SetUiLanguage, so Text() resolves the same captions that the program shows.
    Set("VELTRANO_LANG", "1033");
    Set("QT_QPA_PLATFORM", "xcb");
    Set("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    SetUiLanguage(1033);
    SelectMessageModule("en");
    // The program reads the settings this test writes: the same database.
    mkdir((dir_.path() + "/config").c_str(), 0700);
    mkdir((dir_.path() + "/config/ZORVIK").c_str(), 0700);
    settings_ = std::make_unique<platform::SqliteSettingsBackend>(dir_.path() +
                                                                  "/config/ZORVIK/settings.db");
    scope_ = std::make_unique<ScopedPlatform>(platform::Platform{.settings = settings_.get()});
    ASSERT_TRUE(StartSimForClient(sim_, dir_.File("scenario.json"), nullptr));
    // Written to the shared database before the program starts, so the program reads it at
    // startup.
    SetSettingInt("AgreePrivacyPolicy", 1);

    const int init = atspi_init();  // 1: already done by an earlier test
    ASSERT_TRUE(init == 0 || init == 1) << "no accessibility bus";
    // Collects into events_, but only while WaitFor drains the main context.
    listener_ = atspi_event_listener_new(&OnEvent, &events_, nullptr);
    for (const char* type : kEventTypes)
      ASSERT_TRUE(atspi_event_listener_register(listener_, type, nullptr)) << type;
  }

  void TearDown() override {
    // SIGTERM first, with up to 5 s to exit; after that SIGKILL and a blocking reap, so no child
    // outlives the test.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!WaitExit(5s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (app_) g_object_unref(app_);
    if (listener_) {
      for (const char* type : kEventTypes)
        atspi_event_listener_deregister(listener_, type, nullptr);
      g_object_unref(listener_);
    }
    scope_.reset();
    // Each variable gets back its recorded earlier value, or is removed when it had none.
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  // Records the earlier value, or its absence, before overwriting, so TearDown can restore it.
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  bool WaitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Polls without blocking every 20 ms. A reaped child clears pid_, so TearDown never signals
      // it again.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Lets the bus deliver events while waiting for `condition`.
  bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (condition()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Starts the program and waits for it on the accessibility bus.
  void StartProgram() {
    std::string path = std::string(VELTRANO_BINARY_DIR) + "/veltrano";
    char* argv[] = {path.data(), nullptr};
    // Spawned with environ, so the variables set in SetUp and in the test body reach the program.
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ), 0);
    // The program is found among the desktop's applications by process id. Non-matching entries
    // are released, and app_ keeps one reference until TearDown.
    ASSERT_TRUE(WaitFor([&] {
      AtspiAccessible* desktop = atspi_get_desktop(0);
      const gint count = atspi_accessible_get_child_count(desktop, nullptr);
      for (gint i = 0; i < count && !app_; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid_))
          app_ = app;
        else if (app)
          g_object_unref(app);
      }
      g_object_unref(desktop);
      return app_ != nullptr;
    })) << "the program did not appear on the accessibility bus";
  }

  // Waits until the tree shows an object of `role` named `name`.
  bool WaitForObject(AtspiRole role, const std::string& name) {
    return WaitFor([&] { return Tree(app_).Find(role, name) != nullptr; });
  }

  // Performs the first action whose name matches. Returns false for a null node, a missing action
  // interface, an unknown name or a refused action.
  static bool DoAction(const Node* node, const std::string& action) {
    if (!node) return false;
    AtspiAction* actions = atspi_accessible_get_action_iface(node->object);
    if (!actions) return false;
    bool done = false;
    const gint count = atspi_action_get_n_actions(actions, nullptr);
    for (gint i = 0; i < count && !done; ++i)
      if (TakeString(atspi_action_get_action_name(actions, i, nullptr)) == action)
        done = atspi_action_do_action(actions, i, nullptr);
    g_object_unref(actions);
    return done;
  }
  // Replaces the whole contents through the editable-text interface, as an assistive tool would;
  // returns false when the object is not editable.
  static bool SetText(const Node* node, const std::string& text) {
    if (!node) return false;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(node->object);
    if (!editable) return false;
    const bool done = atspi_editable_text_set_text_contents(editable, text.c_str(), nullptr);
    g_object_unref(editable);
    return done;
  }

  // Button `name` pressed through its action; false when there is none.
  bool Press(const std::string& name) {
    Tree tree(app_);
    return DoAction(tree.Find(ATSPI_ROLE_PUSH_BUTTON, name), "Press");
  }

  // An alert counts as announced when it is the source of an event or the object an event carried,
  // matched by name.
  bool Announced(const std::string& text) const {
    for (const Event& e : events_)
      if ((e.source_role == ATSPI_ROLE_ALERT && e.source_name == text) ||
          (e.carried_role == ATSPI_ROLE_ALERT && e.carried == text))
        return true;
    return false;
  }

  // Declared first so it is destroyed last, after the members that use files inside it.
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::unique_ptr<platform::SqliteSettingsBackend> settings_;
  std::unique_ptr<ScopedPlatform> scope_;
  SimProcess sim_;
  AtspiEventListener* listener_ = nullptr;
  std::vector<Event> events_;
  pid_t pid_ = -1;
  AtspiAccessible* app_ = nullptr;
};

TEST_F(AtSpiTreeTest, LoginPagesAreNamedAndThePasswordNeverReachesTheBus) {
  StartProgram();
  // The field's cue must be its accessible name; the assertion below checks that its text stays
  // empty.
  const std::string customer_cue = Text(163);
  ASSERT_TRUE(WaitForObject(ATSPI_ROLE_PUSH_BUTTON, Text(1295))) << Tree(app_).Dump();
  {
    Tree tree(app_);
    const Node* customer = tree.Find(ATSPI_ROLE_TEXT, customer_cue);
    ASSERT_NE(customer, nullptr) << tree.Dump();
    EXPECT_TRUE(customer->Has(ATSPI_STATE_EDITABLE));
    EXPECT_EQ(customer->text, "") << "the cue is the name, not the value";
    // The drawn caption buttons say what they do.
    EXPECT_NE(tree.Find(ATSPI_ROLE_PUSH_BUTTON, Text(5800)), nullptr) << tree.Dump();
  }

  // A customer nobody knows: the refusal drops in as a message bar and is announced.
  {
    Tree tree(app_);
    // Each Tree sits in its own block, so its references are released before the next wait.
    ASSERT_TRUE(SetText(tree.Find(ATSPI_ROLE_TEXT, customer_cue), "99999"));
  }
  ASSERT_TRUE(WaitFor([&] { return Press(Text(1295)); }, 5s)) << "Continue is usable with text";
  std::string refusal;
  // The first showing alert's name is taken as the refusal; the check below then requires an event
  // that announced exactly that text.
  ASSERT_TRUE(WaitFor([&] {
    Tree tree(app_);
    const auto alerts = tree.All(ATSPI_ROLE_ALERT);
    if (!alerts.empty()) refusal = alerts.front()->name;
    return !refusal.empty();
  })) << Tree(app_).Dump();
  EXPECT_TRUE(WaitFor([&] { return Announced(refusal); }, 5s)) << refusal;

  {
    Tree tree(app_);
    ASSERT_TRUE(SetText(tree.Find(ATSPI_ROLE_TEXT, customer_cue), "acme"));
  }
  ASSERT_TRUE(WaitFor([&] { return Press(Text(1295)); }, 5s));
  ASSERT_TRUE(WaitForObject(ATSPI_ROLE_PASSWORD_TEXT, Text(165))) << Tree(app_).Dump();
  {
    Tree tree(app_);
    const Node* user = tree.Find(ATSPI_ROLE_TEXT, Text(164));
    ASSERT_NE(user, nullptr) << tree.Dump();
    ASSERT_TRUE(SetText(user, "olga"));
    ASSERT_TRUE(SetText(tree.Find(ATSPI_ROLE_PASSWORD_TEXT, Text(165)), "Olga#2024"));
    // The check boxes take their names from the texts beside them and tell their state.
    const Node* auto_login = tree.Find(ATSPI_ROLE_CHECK_BOX, Text(1640));
    const Node* remember = tree.Find(ATSPI_ROLE_CHECK_BOX, Text(1647));
    ASSERT_NE(auto_login, nullptr) << tree.Dump();
    ASSERT_NE(remember, nullptr) << tree.Dump();
    EXPECT_FALSE(remember->Has(ATSPI_STATE_CHECKED));
    // Only Auto Login is toggled. The wait below expects Remember Password to become checked as
    // well, which may happen after this tree was read.
    ASSERT_TRUE(DoAction(auto_login, "Toggle"));
    const Node* forgot = tree.Find(ATSPI_ROLE_LINK, Text(1378));
    EXPECT_NE(forgot, nullptr) << tree.Dump();
  }
  ASSERT_TRUE(WaitFor([&] {
    Tree tree(app_);
    const Node* remember = tree.Find(ATSPI_ROLE_CHECK_BOX, Text(1647));
    return remember && remember->Has(ATSPI_STATE_CHECKED);
  })) << "checking Auto Login also checks Remember Password";
  {
    Tree tree(app_);
    const Node* user = tree.Find(ATSPI_ROLE_TEXT, Text(164));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->text, "olga");
    const Node* password = tree.Find(ATSPI_ROLE_PASSWORD_TEXT, Text(165));
    ASSERT_NE(password, nullptr);
    // The password was typed through the bus, yet its text reads back as empty.
    EXPECT_EQ(password->text, "");
    const Node* login = tree.Find(ATSPI_ROLE_PUSH_BUTTON, Text(225));
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->Has(ATSPI_STATE_ENABLED)) << "both fields are filled";
  }

  // Olga binds an authenticator first: the QR code names what it binds, never the key.
  ASSERT_TRUE(Press(Text(225)));
  ASSERT_TRUE(WaitFor([&] { return !Tree(app_).All(ATSPI_ROLE_IMAGE).empty(); }))
      << Tree(app_).Dump();
  {
    Tree tree(app_);
    bool named = false;
    // Only images whose name contains the user name are checked; at least one must exist, and none
    // may contain "secret" or "otpauth".
    for (const Node* image : tree.All(ATSPI_ROLE_IMAGE)) {
      if (image->name.find("olga") == std::string::npos) continue;
      named = true;
      EXPECT_EQ(image->name.find("secret"), std::string::npos) << image->name;
      EXPECT_EQ(image->name.find("otpauth"), std::string::npos) << image->name;
    }
    EXPECT_TRUE(named) << tree.Dump();
  }
  // Covers every event collected since the program started.
  for (const Event& e : events_)
    EXPECT_EQ(e.carried.find("Olga#2024"), std::string::npos)
        << e.type << " from " << e.source_name;

  // Next: the code page, six boxes that say which digit they take.
  ASSERT_TRUE(Press(Text(1332))) << Tree(app_).Dump();
  // Box names come from one pattern filled with the digit's position and the count of six. The
  // first box is waited for, then all six are checked.
  ASSERT_TRUE(WaitForObject(ATSPI_ROLE_TEXT, FormatText(Text(5803), {1, 6}))) << Tree(app_).Dump();
  {
    Tree tree(app_);
    for (int digit = 1; digit <= 6; ++digit)
      EXPECT_NE(tree.Find(ATSPI_ROLE_TEXT, FormatText(Text(5803), {digit, 6})), nullptr) << digit;
    EXPECT_NE(tree.Find(ATSPI_ROLE_PUSH_BUTTON, Text(1340)), nullptr) << tree.Dump();
  }
}

TEST_F(AtSpiTreeTest, TheConnectedMainWindowTellsItsStateAndValues) {
  // Signed in through the bus like the login test, the window connects by itself through the
  // simulated dispatch process.
  DispatchProcess dispatch;
  // The dispatch socket and scenario are set before StartProgram, because the program only sees
  // the environment it is spawned with.
  ASSERT_TRUE(dispatch.Start());
  Set("VELTRANO_DISPATCH_SOCKET", dispatch.socket_path());
  Set("VELTRANO_STANDIN_SCENARIO",
      std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/demo.json");

  StartProgram();
  ASSERT_TRUE(WaitForObject(ATSPI_ROLE_TEXT, Text(163))) << Tree(app_).Dump();
  {
    Tree tree(app_);
    ASSERT_TRUE(SetText(tree.Find(ATSPI_ROLE_TEXT, Text(163)), "acme"));
  }
  ASSERT_TRUE(WaitFor([&] { return Press(Text(1295)); }, 5s));
  ASSERT_TRUE(WaitForObject(ATSPI_ROLE_PASSWORD_TEXT, Text(165))) << Tree(app_).Dump();
  {
    Tree tree(app_);
    ASSERT_TRUE(SetText(tree.Find(ATSPI_ROLE_TEXT, Text(164)), "alice"));
    ASSERT_TRUE(SetText(tree.Find(ATSPI_ROLE_PASSWORD_TEXT, Text(165)), "Alice#2024"));
  }
  ASSERT_TRUE(WaitFor([&] { return Press(Text(225)); }, 5s));
  ASSERT_TRUE(WaitForObject(ATSPI_ROLE_PUSH_BUTTON, Text(200))) << Tree(app_).Dump();
  // Waits until the label's text is something other than "00:00:00".
  ASSERT_TRUE(WaitFor([&] {
    Tree tree(app_);
    const Node* clock = tree.Find(ATSPI_ROLE_LABEL, Text(5805));
    return clock && clock->text && *clock->text != "00:00:00";
  })) << Tree(app_).Dump();
  Tree tree(app_);
  for (uint32_t nav : {5002u, 161u, 181u, 169u})
    EXPECT_NE(tree.Find(ATSPI_ROLE_PUSH_BUTTON, Text(nav)), nullptr) << nav << "\n" << tree.Dump();
  for (uint32_t caption : {5800u, 5801u, 5802u})
    EXPECT_NE(tree.Find(ATSPI_ROLE_PUSH_BUTTON, Text(caption)), nullptr) << caption;
  // The rates are read as one text each: caption, value, unit.
  bool download = false;
  // Passes when at least one label's name begins with the caption and a space and contains no
  // "--".
  for (const Node* label : tree.All(ATSPI_ROLE_LABEL))
    download |=
        label->name.rfind(Text(5019) + " ", 0) == 0 && label->name.find("--") == std::string::npos;
  EXPECT_TRUE(download) << tree.Dump();
}

}  // namespace
}  // namespace veltrano::testing
