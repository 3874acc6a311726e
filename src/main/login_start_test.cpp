// The texts of the start-at-login entries: the autostart file's Exec line under the desktop
// entry's quoting and escaping rules, what an existing file or Run value says, and Task
// Manager's block.
#include <gtest/gtest.h>

#include "main/login_start.hpp"

namespace tollamo::app {
namespace {

std::string exec_of(const std::string& text) {
  const std::size_t at = text.find("\nExec=");
  return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at + 1) - at - 6);
}

TEST(AutostartEntry, ExecQuotesAndEscapesThePath) {
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/tollamo", R"("/usr/bin/tollamo" --hidden)"},
      {"/home/李雷/我的 程序/tollamo", R"("/home/李雷/我的 程序/tollamo" --hidden)"},
      // Reserved inside quotes: a backslash before each; a backslash is then doubled again by
      // the file's string escaping; "%" would start a field code.
      {"/opt/a\"b$c`d/tollamo", R"("/opt/a\\"b\\$c\\`d/tollamo" --hidden)"},
      {"/opt/back\\slash/100%/tollamo", R"("/opt/back\\\\slash/100%%/tollamo" --hidden)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto text = autostart_entry_text(c.program);
    ASSERT_TRUE(text);
    EXPECT_EQ(exec_of(*text), c.exec);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n"));
    // Read back, the file it wrote is on and names this program.
    EXPECT_EQ(autostart_entry_state(*text, c.program), (LoginStart{true, false, ""}));
  }
  for (const char* bad : {"/opt/two\nlines/tollamo", "/opt/tab\there", "/opt/cr\r"}) {
    SCOPED_TRACE(bad);
    auto text = autostart_entry_text(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "程序路径含有换行或控制字符，无法写入登录启动项");
  }
}

TEST(AutostartEntry, StateOfAnExistingFile) {
  const std::string program = "/usr/bin/tollamo";
  const std::string ours = *autostart_entry_text(program);
  const struct {
    const char* name;
    std::string text;
    bool on;
    bool blocked;
    bool other_program;
  } cases[] = {
      {"as written", ours, true, false, false},
      {"Hidden=true", ours + "Hidden=true\n", false, true, false},
      {"Hidden=false", ours + "Hidden=false\n", true, false, false},
      {"GNOME's switch off", "[Desktop Entry]\nExec=\"/usr/bin/tollamo\" --hidden\n"
                             "X-GNOME-Autostart-enabled=false\n", false, true, false},
      {"CRLF and blanks around =", "[Desktop Entry]\r\nExec = \"/usr/bin/tollamo\" --hidden\r\n"
                                   "Hidden = true\r\n", false, true, false},
      {"Hidden in another group", ours + "[Desktop Action x]\nHidden=true\n", true, false, false},
      {"another program", "[Desktop Entry]\nExec=/opt/old/tollamo --hidden\n", true, false, true},
      {"no Exec", "[Desktop Entry]\nType=Application\n", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoginStart state = autostart_entry_state(c.text, program);
    EXPECT_EQ(state.on, c.on);
    EXPECT_EQ(state.blocked, c.blocked);
    if (c.blocked) {
      EXPECT_EQ(state.note, "已在系统的“启动应用程序”设置中停用；打开开关会重新启用。");
    } else if (c.other_program) {
      EXPECT_TRUE(state.note.starts_with("登录启动项指向另一个程序：")) << state.note;
    } else {
      EXPECT_EQ(state.note, "");
    }
  }
}

TEST(AutostartEntry, FolderFollowsXdgConfigHome) {
  const std::filesystem::path home = "/home/u";
  EXPECT_EQ(autostart_folder(nullptr, home), "/home/u/.config/autostart");
  EXPECT_EQ(autostart_folder("", home), "/home/u/.config/autostart");
  EXPECT_EQ(autostart_folder("relative/cfg", home), "/home/u/.config/autostart");
  EXPECT_EQ(autostart_folder("/srv/cfg", home), "/srv/cfg/autostart");
}

TEST(RunValue, TextAndTaskManagersBlock) {
  const std::string program = R"(C:\Program Files\Tollamo\tollamo.exe)";
  const std::string ours = run_value_text(program);
  EXPECT_EQ(ours, R"("C:\Program Files\Tollamo\tollamo.exe" --hidden)");

  const struct {
    std::vector<std::uint8_t> data;
    bool blocks;
  } marks[] = {
      {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0x06, 0, 0, 0}, false},
      {{0x03, 0, 0, 0, 0x10, 0x20, 0, 0, 0, 0, 0, 0}, true},
      {{0x07}, true},
      {{}, false},
  };
  for (const auto& m : marks) {
    SCOPED_TRACE(m.data.empty() ? -1 : m.data[0]);
    EXPECT_EQ(startup_approved_blocks(m.data), m.blocks);
  }

  EXPECT_EQ(run_value_state(nullptr, false, program), LoginStart{});
  EXPECT_EQ(run_value_state(nullptr, true, program), LoginStart{});  // a mark alone starts nothing
  EXPECT_EQ(run_value_state(&ours, false, program), (LoginStart{true, false, ""}));
  const LoginStart blocked = run_value_state(&ours, true, program);
  EXPECT_FALSE(blocked.on);
  EXPECT_TRUE(blocked.blocked);
  EXPECT_EQ(blocked.note, "已在任务管理器的“启动”页中禁用；打开开关会重新启用。");
  const std::string old = R"("D:\old\tollamo.exe" --hidden)";
  const LoginStart other = run_value_state(&old, false, program);
  EXPECT_TRUE(other.on);
  EXPECT_EQ(other.note,
            "登录启动项指向另一个程序：\"D:\\old\\tollamo.exe\" --hidden；重新打开开关可改为当前程序。");
}

}  // namespace
}  // namespace tollamo::app
