// Looking for updates and bringing them in, and the token, by the words of the command line alone.

#include "tests/e2e/Program.h"
#include "tests/support/GitServer.h"
#include "tests/support/KeyStoreSession.h"

namespace orvanta {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class UpdateCommands : public Program {
 protected:
  UpdateCommands() {
    environment["GIT_CONFIG_GLOBAL"] = server.configuration();
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    publish("one");
    EXPECT_EQ(orvanta({"install", server.url("o/r"), "--all"}).status, 0);
  }

  void publish(const std::string& text) {
    server.commit(
        "o/r", {{"pdf/SKILL.md", "---\nname: pdf\n---\n" + text + "\n"}, {"lint/SKILL.md", "---\nname: lint\n---\n"}});
  }

  GitServer server{root / "server"};
};

TEST_F(UpdateCommands, CheckDiffAndUpdate) {
  EXPECT_THAT(orvanta({"check"}).out, HasSubstr("2 skills checked, no update available."));
  EXPECT_EQ(orvanta({"update"}).status, 2);
  EXPECT_THAT(orvanta({"update", "--all"}).out, HasSubstr("No update is known"));
  EXPECT_EQ(json({"update", "--all", "--dry-run"}), Json::array());
  publish("two\u202E\x1b[31m");
  const Json found = json({"check"});
  EXPECT_EQ(found["statuses"].size(), 2U);
  EXPECT_TRUE(found["errors"].empty());
  EXPECT_EQ(json({"list", "--updates"}).size(), 2U);

  const auto shown = orvanta({"diff", "pdf"});
  EXPECT_THAT(shown.out, HasSubstr("-one\n+two<U+202E><U+001B>[31m"));
  EXPECT_THAT(shown.out, HasSubstr("characters that nobody sees: U+202E in line 4"));
  EXPECT_EQ(json({"diff", "lint"})["files"].size(), 0U);
  EXPECT_EQ(json({"update", "pdf", "--dry-run"})[0]["action"], "replace");

  EXPECT_THAT(onTerminal({"update", "pdf"}, "d\nn\n").out, HasSubstr("+two<U+202E>"));
  EXPECT_THAT(orvanta({"show", "pdf", "--file", "SKILL.md"}).out, HasSubstr("one")) << "not agreed to";
  EXPECT_THAT(onTerminal({"update", "--all"}, "y\n").out, HasSubstr("1 skill updated, 1 with nothing new."));
  EXPECT_THAT(orvanta({"update", "pdf"}).out, HasSubstr("There is nothing new for 'pdf'."));
}

TEST_F(UpdateCommands, ChangesByHandNeedAnAnswer) {
  const Path skill = std::string(json({"show", "pdf"})["record"]["centralPath"]);
  write(skill / "SKILL.md", "mine");
  publish("two");
  EXPECT_EQ(json({"update", "pdf", "--dry-run"})[0]["action"], "refused") << "as it would be";
  EXPECT_EQ(json({"update", "pdf", "--dry-run", "--yes"})[0]["action"], "replace");
  const auto refused = orvanta({"update", "pdf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("would be lost: SKILL.md"));
  EXPECT_THAT(refused.err, HasSubstr("--yes"));
  const auto partly = orvanta({"update", "pdf", "lint"});
  EXPECT_EQ(partly.status, 3);
  EXPECT_EQ(json({"update", "pdf", "--yes"})["record"]["updateStatus"], "up_to_date");
  EXPECT_THAT(read(skill / "SKILL.md"), HasSubstr("two"));
}

TEST_F(UpdateCommands, SourcesAreForgottenAndReplaced) {
  EXPECT_EQ(json({"detach", "pdf"})["record"]["sourceType"], "local");
  EXPECT_EQ(json({"relink", "pdf", server.url("o/r"), "--subpath", "pdf"})["record"]["sourceSubpath"], "pdf");
  EXPECT_EQ(orvanta({"reimport", "pdf"}).status, 1);
  const Path local = givenSkill("local");
  ASSERT_EQ(orvanta({"install", local.string()}).status, 0);
  write(local / "SKILL.md", "---\nname: local\ndescription: newer\n---\n");
  EXPECT_EQ(json({"reimport", "local"})["record"]["description"], "newer");
}

TEST_F(UpdateCommands, WithoutAKeyStoreATokenIsNeitherKeptNorShown) {
  EXPECT_EQ(json({"token", "status"}), Json({{"set", false}}));
  EXPECT_EQ(orvanta({"token", "set"}).status, 2) << "nothing to read";
  const auto typed = onTerminal({"token", "set"}, "the-secret\n", "not shown");
  EXPECT_EQ(typed.status, 1);
  EXPECT_THAT(typed.out, HasSubstr("Keychain write failed (OSStatus"));
  EXPECT_THAT(typed.out, Not(HasSubstr("the-secret")));
  // A request to stop is not an answer; the answer comes after it.
  const auto again = onTerminal({"token", "set"}, "\x1athe-secret\n", "not shown");
  EXPECT_THAT(again.out, AllOf(HasSubstr("Keychain write failed (OSStatus"), Not(HasSubstr("the-secret"))));
  EXPECT_EQ(json({"token", "clear"}), Json({{"set", false}}));
  EXPECT_THAT(orvanta({"log"}).out, Not(HasSubstr("github_token")));
  EXPECT_EQ(orvanta({"config", "set", "proxy_url", "http://me:the-secret@127.0.0.1:9"}).status, 0);
  EXPECT_THAT(orvanta({"config", "list"}).out, HasSubstr("http://***@127.0.0.1:9"));
  const auto failed = orvanta({"-v", "check"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out + failed.err + orvanta({"log"}).out, Not(HasSubstr("the-secret")));
}

TEST_F(UpdateCommands, ATokenThatIsTypedIsStoredUntilItIsCleared) {
  KeyStoreSession session(root);
  session.startBus();
  session.startKeyStore();
  environment["DBUS_SESSION_BUS_ADDRESS"] = session.address();
  const auto typed = onTerminal({"token", "set"}, "the-secret\n", "not shown");
  EXPECT_EQ(typed.status, 0) << typed.out;
  EXPECT_EQ(json({"token", "status"}), Json({{"set", true}}));
  EXPECT_THAT(orvanta({"token", "clear"}).out, HasSubstr("is removed"));
  EXPECT_EQ(json({"token", "status"}), Json({{"set", false}}));
  EXPECT_THAT(orvanta({"token", "clear"}).out, HasSubstr("No GitHub token is stored, or no key store answers"));
  EXPECT_THAT(typed.out + orvanta({"log"}).out, Not(HasSubstr("the-secret")));
}

}  // namespace orvanta
