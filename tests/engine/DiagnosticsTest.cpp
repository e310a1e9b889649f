// The report that users pass on: complete, readable, and free of secrets.

#include "foundations/Text.h"
#include "persistence/SkillStore.h"
#include "tests/support/KeyStoreSession.h"
#include "tests/support/Sandbox.h"

namespace orvanta {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

class DiagnosticsTest : public Sandbox {};

TEST_F(DiagnosticsTest, SaysOneFactALineAndNoSecret) {
  KeyStoreSession session{root};
  session.startBus();
  session.startKeyStore();
  inAnotherProcess([&] {
    const std::string id = installed("pdf");
    agentInstalled("cursor");
    engine().deploy(id, "cursor", false);
    engine().updateSkillInfo(id, "red \033[31m\nAgents:\u202E", {});
    engine().setSetting("proxy_url", "http://user:passw0rd@proxy.example:8080");
    engine().setGithubToken("t0ken-of-the-user");
    sql("INSERT INTO audit_log (ts, action, success, detail) VALUES (5000000000000, 'install_git', 0, "
        "'https://me:passw0rd@example.org/x failed')");
    const Path file = engine().exportDiagnostics({});
    EXPECT_EQ(file.parent_path(), paths.logs());
    EXPECT_THAT(file.filename().string(), ContainsRegex("^diagnostics-[0-9T-]+Z\\.txt$"));
    const std::string report = read(file);
    EXPECT_THAT(report, Not(HasSubstr("passw0rd")));
    EXPECT_THAT(report, Not(HasSubstr("t0ken")));
    EXPECT_THAT(report, Not(HasSubstr("\033")));
    EXPECT_TRUE(Text::isValidUTF8(report));
    EXPECT_THAT(report, ContainsRegex(
                            "^Orvanta \\(native\\) diagnostics\nDate: [0-9-]+T[0-9:]+Z\n[A-Za-z]+: .+, kernel [^\n]+\n"
                            "Library: [^\n]+/library \\(relocated: true\\)\nSchema: 8\n"
                            "Git: /[^\n]+ available=(true|false)\nProxy: http://\\*\\*\\*@proxy.example:8080\n"
                            "GitHub token: set\nSkills: 1\n - red [^\n]+ \\[local, unknown\\]\nAgents:\n"));
    EXPECT_THAT(report, HasSubstr("\n - Cursor installed=true enabled=true deployed=1 dir=" +
                                  (home / ".cursor/skills").string() + "\n"));
    EXPECT_THAT(report, HasSubstr("\nRecent audit:\n2128-06-11T08:53:20Z install_git FAIL https://***@example.org/x"));
    EXPECT_THAT(report, ContainsRegex("\n[0-9TZ:-]+ deploy ok pdf\n"));
  });
}

}  // namespace
}  // namespace orvanta
